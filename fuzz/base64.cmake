fuzz_target(fuzz_base64 ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp
  SOURCES ${SRC}/text/base64.cpp)
