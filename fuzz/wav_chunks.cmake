fuzz_target(fuzz_wav_chunks wav_chunks_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/wav_seeds
  SOURCES ${json_sources} ${SRC}/settings/moh_state.cpp ${SRC}/settings/wav_chunks.cpp
          ${SRC}/telephony/moh_preview.cpp ${SRC}/telephony/wav_mono16.cpp ${SRC}/telephony/moh_error.cpp
          ${SRC}/platform/describe_error.cpp ${SRC}/platform/atomic_file_posix.cpp)
