# What the Windows build takes from the Linux machine that builds it: the
# header-only libraries, each from its own header folder (never the whole
# Linux include folder, whose C headers are Linux's), and GoogleTest, built
# for Windows from Debian's googletest source package.

set(SOLVANI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (package googletest)")

set(header_only ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only})

# A folder holding only `name`, linked to where Linux has it.
function(solvani_header_only_folder name probe)
  find_path(SOLVANI_${name}_ROOT ${probe} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT SOLVANI_${name}_ROOT)
    message(FATAL_ERROR "${probe} is missing (scripts/setup)")
  endif()
  if(NOT EXISTS ${header_only}/${name})
    file(CREATE_LINK ${SOLVANI_${name}_ROOT}/${name} ${header_only}/${name} SYMBOLIC)
  endif()
endfunction()

solvani_header_only_folder(nlohmann nlohmann/json.hpp)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${header_only})

solvani_header_only_folder(fmt fmt/format.h)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${header_only}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

function(solvani_add_googletest)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its CMake files name the targets GTest::gtest, GTest::gtest_main, GTest::gmock.
  add_subdirectory(${SOLVANI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()
