fuzz_target(fuzz_wav_chunks wav_chunks_fuzz.cpp
  SOURCES ${json_sources} ${SRC}/settings/moh_state.cpp ${SRC}/platform/describe_error.cpp
          ${SRC}/platform/atomic_file_posix.cpp)
