# gamerun started from its own folder without --work, as a newcomer runs it:
# it plays in a fresh folder under TMPDIR, which is gone after the passing
# run, and prints the history's dates (Latin-1 in the catalogue) in UTF-8
# under the C locale.
#   cmake -DGAMERUN=FILE -DTMP=DIR -P default_work.cmake
file(REMOVE_RECURSE ${TMP})
file(MAKE_DIRECTORY ${TMP})
get_filename_component(bin ${GAMERUN} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${TMP} LC_ALL=C ${GAMERUN} --rounds 1 --history 2
  WORKING_DIRECTORY ${bin} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc STREQUAL "0" OR NOT out MATCHES "save-load-save same\nrounds 1 counter 2\n")
  message(FATAL_ERROR "gamerun from ${bin} did not play its round (${rc}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "\nhistory page Augsburg, 12 März 1400\n")
  message(FATAL_ERROR "the history's date is not in UTF-8:\n${out}")
endif()
file(GLOB left ${TMP}/*)
if(left)
  message(FATAL_ERROR "the run's temporary folder stayed: ${left}")
endif()
