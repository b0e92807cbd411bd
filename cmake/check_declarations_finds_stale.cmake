# Shows the staleness check failing: a copy of the printed module without one line (a command's
# entry, a record's field) must be refused.
# cmake -DPRINTER=<ovtools-ts-declarations> -DWHAT=records|commands -DLINE=<regex of the line> -DWORK=<dir> -P this
execute_process(COMMAND ${PRINTER} ${WHAT} OUTPUT_VARIABLE printed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PRINTER} failed: ${rc}")
endif()
string(REGEX REPLACE "${LINE}[^\n]*\n" "" stale "${printed}")
if(stale STREQUAL printed)
  message(FATAL_ERROR "no line matches ${LINE}")
endif()
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/${WHAT}.ts "${stale}")
execute_process(COMMAND ${CMAKE_COMMAND} -DPRINTER=${PRINTER} -DWHAT=${WHAT} -DMODULE=${WORK}/${WHAT}.ts
  -P ${CMAKE_CURRENT_LIST_DIR}/check_declarations.cmake RESULT_VARIABLE stale_rc OUTPUT_QUIET ERROR_QUIET)
if(stale_rc EQUAL 0)
  message(FATAL_ERROR "the check passed a ${WHAT} module without the line ${LINE}")
endif()
