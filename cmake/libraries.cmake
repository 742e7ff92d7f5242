# The outside libraries that some sources of solvani_core use directly. A
# source is a library's user when it includes one of that library's headers;
# nothing else has to name it, so new sources follow by themselves.
#
# The Linux build needs every library. A Windows build uses those it finds;
# Debian has no MinGW build of any of them, so there the users of a missing
# library are left out and their stand-ins compiled instead: `x_absent.cpp`
# beside `x.cpp`, failing as the real code fails when its library cannot
# help (the tests that need the library skip themselves, see
# tests/test_support/libraries.hpp). SOLVANI_HAS_<LIBRARY> tells which are
# there.

set(SOLVANI_LIBRARIES CURL FFMPEG ICU XLSXWRITER)
# The includes that make a source a user, as a regular expression after "#include <".
set(SOLVANI_LIBRARY_INCLUDES_CURL "curl/")
set(SOLVANI_LIBRARY_INCLUDES_FFMPEG "libav(format|codec|util)/")
set(SOLVANI_LIBRARY_INCLUDES_ICU "unicode/")
set(SOLVANI_LIBRARY_INCLUDES_XLSXWRITER "xlsxwriter")

if(WIN32)
  set(need QUIET)
  find_package(PkgConfig QUIET)
else()
  set(need REQUIRED)
  find_package(PkgConfig REQUIRED)
endif()

find_package(CURL 7.77 ${need})
set(SOLVANI_LIBRARY_TARGET_CURL CURL::libcurl)
if(PKG_CONFIG_FOUND)
  # Hold-music decoding (the resampler is our own, not libswresample);
  # Unicode case mapping; the history workbook.
  pkg_check_modules(FFMPEG ${need} IMPORTED_TARGET libavformat libavcodec libavutil)
  pkg_check_modules(ICU ${need} IMPORTED_TARGET icu-uc)
  pkg_check_modules(XLSXWRITER ${need} IMPORTED_TARGET xlsxwriter)
endif()
set(SOLVANI_LIBRARY_TARGET_FFMPEG PkgConfig::FFMPEG)
set(SOLVANI_LIBRARY_TARGET_ICU PkgConfig::ICU)
set(SOLVANI_LIBRARY_TARGET_XLSXWRITER PkgConfig::XLSXWRITER)

foreach(lib IN LISTS SOLVANI_LIBRARIES)
  if(TARGET ${SOLVANI_LIBRARY_TARGET_${lib}})
    set(SOLVANI_HAS_${lib} ON)
  else()
    set(SOLVANI_HAS_${lib} OFF)
    message(STATUS "Without ${lib}: its users are left out of this build")
  endif()
endforeach()

# The libraries whose headers `file` includes.
function(solvani_libraries_used_by file out)
  set(used)
  foreach(lib IN LISTS SOLVANI_LIBRARIES)
    file(STRINGS ${file} hits REGEX "^#include <(${SOLVANI_LIBRARY_INCLUDES_${lib}})")
    if(hits)
      list(APPEND used ${lib})
    endif()
  endforeach()
  set(${out} ${used} PARENT_SCOPE)
endfunction()

# The libraries whose headers `file` includes and this build lacks.
function(solvani_missing_libraries_of file out)
  solvani_libraries_used_by(${file} used)
  set(missing)
  foreach(lib IN LISTS used)
    if(NOT SOLVANI_HAS_${lib})
      list(APPEND missing ${lib})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# Takes the users of missing libraries out of the list of sources in
# `sources_var` and puts their stand-ins in; drops the stand-ins of present
# ones. `headers_var` receives a regular expression matching the include
# lines of the left-out sources' headers (for the tests), or "" when nothing
# was left out.
function(solvani_sources_for_libraries sources_var headers_var)
  set(kept)
  set(left_out_headers)
  set(stand_ins ${${sources_var}})
  list(FILTER stand_ins INCLUDE REGEX "_absent\\.cpp$")
  foreach(src IN LISTS ${sources_var})
    if(src MATCHES "_absent\\.cpp$")
      continue()
    endif()
    solvani_missing_libraries_of(${src} missing)
    if(NOT missing)
      list(APPEND kept ${src})
      continue()
    endif()
    string(REGEX REPLACE "\\.cpp$" "_absent.cpp" stand_in ${src})
    if(stand_in IN_LIST stand_ins)
      list(APPEND kept ${stand_in})
    endif()
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.cpp$" ".hpp" rel ${rel})
    list(APPEND left_out_headers ${rel})
  endforeach()
  list(JOIN left_out_headers "|" headers)
  string(REPLACE "." "\\." headers "${headers}")
  set(${sources_var} ${kept} PARENT_SCOPE)
  set(${headers_var} "${headers}" PARENT_SCOPE)
endfunction()
