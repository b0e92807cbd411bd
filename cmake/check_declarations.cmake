# Fails when the committed front-end generated module differs from what the printer writes.
# cmake -DPRINTER=<ovtools-ts-declarations> -DWHAT=records|commands -DMODULE=<ui/protocol/generated/....ts>
#   [-DGIT=<git>] -P this
execute_process(COMMAND ${PRINTER} ${WHAT} OUTPUT_VARIABLE printed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PRINTER} failed: ${rc}")
endif()
if(NOT EXISTS ${MODULE})
  message(FATAL_ERROR "${MODULE} is missing; build and commit it")
endif()
file(READ ${MODULE} on_disk)
if(NOT on_disk STREQUAL printed)
  message(FATAL_ERROR "${MODULE} differs from the back end's declarations; rebuild and commit it")
endif()

# The build rewrites the file, so in a checkout the working copy must also equal the committed one.
if(GIT)
  get_filename_component(dir ${MODULE} DIRECTORY)
  execute_process(COMMAND ${GIT} -C ${dir} rev-parse --is-inside-work-tree
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE not_a_checkout)
  if(not_a_checkout EQUAL 0)
    execute_process(COMMAND ${GIT} -C ${dir} ls-files --error-unmatch ${MODULE}
      OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE untracked)
    execute_process(COMMAND ${GIT} -C ${dir} diff --quiet HEAD -- ${MODULE} RESULT_VARIABLE changed)
    if(NOT untracked EQUAL 0 OR NOT changed EQUAL 0)
      message(FATAL_ERROR "${MODULE} has changes that are not committed")
    endif()
  endif()
endif()
