# The Windows build's suites run under Wine (Debian's wine64), in a prefix of
# their own in the build folder, made once per build by the first test that
# needs it and ended, with everything it runs, after the last. Wine's own
# messages are kept out of the test output.

# The suites whose dependencies build for Windows here. Not here:
#   engine_side, sip  the engine's own side is Linux's (engine/)
#   keyring           the Secret Service store is Linux's
#   shell             the page table needs brotli, the desktop Qt
#   portal            libcurl, and a TLS server of Python's
#   telephony         hold music needs FFmpeg and its conversion tool; the
#                     rest of the layer runs inside the app and headless suites
#   fake_engine       drives the stand-in through fork, signals and Unix
#                     sockets; its Windows build runs in the engine, app and
#                     headless suites
set(SOLVANI_WINDOWS_SUITES
  json json_suite text netstring account contacts history settings support
  platform engine app headless)

# Test files of those suites that need what only the Linux side has here.
set(SOLVANI_LINUX_ONLY_TESTS
  # The stand-in for Windows PowerShell is a Python script.
  contacts/classic_export_test.cpp
  app/outlook_commands_test.cpp
  headless/headless_outlook_test.cpp
  # The child's descriptors, folder and environment are read in /proc, its
  # programs are /bin/sh and /bin/sleep; the Windows process code runs in
  # the engine, app and headless suites.
  platform/process_test.cpp
  # The stand-in openers are shell scripts found on a Linux search path.
  platform/url_opener_test.cpp
  # Hold music is converted by FFmpeg's program, run through posix_spawn.
  headless/headless_sound_test.cpp)

set(SOLVANI_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_run ${CMAKE_CURRENT_LIST_DIR}/wine-run)

add_test(NAME wine_prefix COMMAND ${wine_run} --prefix ${SOLVANI_WINE_PREFIX} --init)
set_tests_properties(wine_prefix PROPERTIES TIMEOUT 300 FIXTURES_SETUP wine)
add_test(NAME wine_end COMMAND ${wine_run} --prefix ${SOLVANI_WINE_PREFIX} --end)
set_tests_properties(wine_end PROPERTIES TIMEOUT 60 FIXTURES_CLEANUP wine)

function(solvani_add_wine_test name target)
  add_test(NAME ${name} COMMAND ${wine_run} --prefix ${SOLVANI_WINE_PREFIX} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 330 FIXTURES_REQUIRED wine)
endfunction()
