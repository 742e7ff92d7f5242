# The files a program finds in resources/ beside its executable. Every
# executable that needs them calls solvani_place_resources(<target>) after
# setting its output folder, if it sets one (else the executable lands in the
# build folder of the folder that builds it).
#
#   resources/cacert.pem  Debian's ca-certificates bundle: the portal's trust
#                         anchors on Linux and the engine's SIP TLS bundle.
#                         Not placed on Windows, where the anchors come from
#                         the system's root store.

set(SOLVANI_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "Certificate bundle shipped as resources/cacert.pem (package ca-certificates)")

function(solvani_place_resources target)
  set(outputs)
  if(NOT WIN32)
    if(NOT EXISTS ${SOLVANI_CA_BUNDLE})
      message(FATAL_ERROR "${SOLVANI_CA_BUNDLE} is missing: install ca-certificates (scripts/setup)")
    endif()
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      set(dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(out ${dir}/resources/cacert.pem)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${SOLVANI_CA_BUNDLE} ${out}
      DEPENDS ${SOLVANI_CA_BUNDLE}
      COMMENT "resources/cacert.pem for ${target}"
      VERBATIM)
    list(APPEND outputs ${out})
  endif()
  add_custom_target(${target}_resources DEPENDS ${outputs})
  add_dependencies(${target} ${target}_resources)
endfunction()
