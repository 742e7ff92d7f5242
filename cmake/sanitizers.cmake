add_library(solvani_sanitizers INTERFACE)
if(SOLVANI_SANITIZE)
  target_compile_options(solvani_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(solvani_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
