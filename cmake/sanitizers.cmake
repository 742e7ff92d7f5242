add_library(solvani_sanitizers INTERFACE)
if(SOLVANI_SANITIZE AND SOLVANI_TSAN)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(SOLVANI_SANITIZE)
  target_compile_options(solvani_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(solvani_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(SOLVANI_TSAN)
  # -O1 keeps the instrumented threads fast enough for the time-outs the tests use.
  target_compile_options(solvani_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1)
  target_link_options(solvani_sanitizers INTERFACE -fsanitize=thread)
endif()
