fuzz_target(fuzz_netstring netstring_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/netstring_seeds
  SOURCES ${SRC}/netstring/netstring.cpp)
