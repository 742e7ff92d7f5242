# The support address goes into the support e-mail's mailto: link as it is,
# unencoded, so it may hold only the characters that cannot change the link:
# letters, digits and ". - _ + @". Included by the top-level CMakeLists.txt
# after the cache variable is set; also runs on its own as a script
# (cmake -DSOLVANI_SUPPORT_ADDRESS=... -P support_address.cmake), for tests.

function(solvani_check_support_address value)
  if(NOT value MATCHES "^[A-Za-z0-9._+@-]+$")
    message(FATAL_ERROR "SOLVANI_SUPPORT_ADDRESS \"${value}\" may hold only letters, digits and \".-_+@\"")
  endif()
endfunction()

solvani_check_support_address("${SOLVANI_SUPPORT_ADDRESS}")
