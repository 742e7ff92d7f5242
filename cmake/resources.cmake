# The files a program finds in resources/ beside its executable. Every
# executable that needs them calls solvani_place_resources(<target>) from the
# folder that builds it (the executable lands in that folder's build folder).
#
#   resources/cacert.pem  Debian's ca-certificates bundle: the portal's trust
#                         anchors on Linux and the engine's SIP TLS bundle.

set(SOLVANI_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "Certificate bundle shipped as resources/cacert.pem (package ca-certificates)")

function(solvani_place_resources target)
  if(NOT EXISTS ${SOLVANI_CA_BUNDLE})
    message(FATAL_ERROR "${SOLVANI_CA_BUNDLE} is missing: install ca-certificates (scripts/setup)")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources/cacert.pem)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${SOLVANI_CA_BUNDLE} ${out}
    DEPENDS ${SOLVANI_CA_BUNDLE}
    COMMENT "resources/cacert.pem for ${target}"
    VERBATIM)
  add_custom_target(${target}_resources DEPENDS ${out})
  add_dependencies(${target} ${target}_resources)
endfunction()
