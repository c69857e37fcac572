# Build step (cmake -P): asmrep writes its manual pages into OUTPUT/man1 and
# its bash completion into OUTPUT/asmrep.bash; GZIP, when set, compresses
# the pages. The folder is written anew, so that a command that is gone
# leaves no page behind.
file(REMOVE_RECURSE ${OUTPUT}/man1)
file(MAKE_DIRECTORY ${OUTPUT}/man1)
execute_process(
  COMMAND ${EMULATOR} ${ASMREP} generate-docs --man ${OUTPUT}/man1 --bash-completion ${OUTPUT}/asmrep.bash
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "asmrep generate-docs failed (${status})")
endif()
if(GZIP)
  file(GLOB pages ${OUTPUT}/man1/*.1)
  # -n: no name or time stamp in the archive, so that the same pages make
  # the same files.
  execute_process(COMMAND ${GZIP} -9nf ${pages} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of the manual pages failed (${status})")
  endif()
endif()
file(TOUCH ${OUTPUT}/written)
