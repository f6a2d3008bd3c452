# Runs a command and compares its whole standard output with a file:
#   cmake -DEXPECTED=FILE -DWORKDIR=DIR -P compare_output.cmake -- PROGRAM ARGS...
# The test fails with both texts when they differ or the program fails.
set(cmd)
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(after)
    list(APPEND cmd "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()
if(NOT WORKDIR)
  set(WORKDIR .)
endif()
execute_process(COMMAND ${cmd} WORKING_DIRECTORY ${WORKDIR} OUTPUT_VARIABLE out ERROR_VARIABLE err
  RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "exit ${rc}\n--- expected (${EXPECTED})\n${want}--- got\n${out}--- stderr\n${err}")
endif()
