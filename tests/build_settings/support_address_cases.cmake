# Which support addresses configuring accepts: each case runs the check of
# cmake/support_address.cmake on its own.
#   cmake -DCHECK=<path of support_address.cmake> -P support_address_cases.cmake

set(accepted "assistenza@lunaverde.it" "help+it_desk-1.a@x.example")
set(refused "a?b@x.it" "a&b@x.it" "a b@x.it" "a%40b@x.it" "a#b@x.it" "a,b@x.it" "a<b@x.it" "è@x.it")

set(failures 0)
function(try_address value want_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DSOLVANI_SUPPORT_ADDRESS=${value}" -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(want_ok AND NOT rc EQUAL 0)
    message(SEND_ERROR "refused: \"${value}\"")
  elseif(NOT want_ok AND rc EQUAL 0)
    message(SEND_ERROR "accepted: \"${value}\"")
  endif()
endfunction()

foreach(v IN LISTS accepted)
  try_address("${v}" TRUE)
endforeach()
foreach(v IN LISTS refused)
  try_address("${v}" FALSE)
endforeach()
# The empty address (an empty list element is dropped by foreach).
try_address("" FALSE)
