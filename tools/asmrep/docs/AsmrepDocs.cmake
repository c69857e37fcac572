# asmrep's manual pages (share/man/man1: asmrep.1 and asmrep-COMMAND.1) and
# its bash completion (share/bash-completion/completions/asmrep), which
# asmrep writes from its own command line once it is linked
# (AsmrepDocs.cpp), so that they say what --help says. The pages are
# compressed where gzip is found, as Debian keeps them.
target_sources(asmrep_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../AsmrepDocs.cpp)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "Cross-compiling: asmrep cannot run here, so its manual pages and bash completion are not built")
  return()
endif()

find_program(ASMREP_GZIP gzip)
set(ASMREP_DOCS_DIR ${CMAKE_CURRENT_BINARY_DIR}/docs)
add_custom_command(
  OUTPUT ${ASMREP_DOCS_DIR}/written
  COMMAND ${CMAKE_COMMAND} "-DASMREP=$<TARGET_FILE:asmrep>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DOUTPUT=${ASMREP_DOCS_DIR} -DGZIP=${ASMREP_GZIP} -P ${CMAKE_CURRENT_LIST_DIR}/GenerateDocs.cmake
  DEPENDS asmrep ${CMAKE_CURRENT_LIST_DIR}/GenerateDocs.cmake
  COMMENT "Writing asmrep's manual pages and bash completion"
  VERBATIM)
add_custom_target(asmrep_docs ALL DEPENDS ${ASMREP_DOCS_DIR}/written)

install(DIRECTORY ${ASMREP_DOCS_DIR}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT asmrep)
install(FILES ${ASMREP_DOCS_DIR}/asmrep.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME asmrep COMPONENT asmrep)
