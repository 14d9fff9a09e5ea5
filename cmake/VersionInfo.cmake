# vexa_embed_version_info(TARGET DESCRIPTION text VERSION a.b.c.d [PRODUCT text])
# Gives an executable a version resource ("FileDescription", "FileVersion") that the launcher's
# version reader finds, as Windows executables carry theirs in .rsrc.
function(vexa_embed_version_info target)
  cmake_parse_arguments(V "" "DESCRIPTION;VERSION;PRODUCT" "" ${ARGN})
  if(NOT V_DESCRIPTION OR NOT V_VERSION)
    message(FATAL_ERROR "vexa_embed_version_info(${target}) needs DESCRIPTION and VERSION")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_info.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND launcher-versioninfo ${source} ${V_DESCRIPTION} ${V_VERSION} ${V_PRODUCT}
    DEPENDS launcher-versioninfo
    COMMENT "Embedding the version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
