# Included by the scripted runs of the game program: runs PROG DIRECTWINDOW
# in WORK under the frame script SCRIPT, from the sample settings SAMPLE
# copied to INI (and GFX copied into WORK, when given); fails unless the
# program ends with 0. Its output is left in `out` and `err`.
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${SAMPLE} ${INI})
# With GFX the program runs on a copy of that graphics folder in WORK, so that
# the saves it writes stay there and no other test sees them.
if(DEFINED GFX)
  file(REMOVE_RECURSE ${WORK}/gfx)
  file(COPY ${GFX}/ DESTINATION ${WORK}/gfx)
  file(READ ${INI} ini)
  string(REGEX REPLACE "GfxPath=[^\n]*" "GfxPath=${WORK}/gfx/" ini "${ini}")
  file(WRITE ${INI} "${ini}")
endif()
set(ENV{ZARNE_INPUT_SCRIPT} ${SCRIPT})
execute_process(COMMAND ${PROG} DIRECTWINDOW WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROG} ended with ${rc}, not 0\n${out}\n${err}")
endif()
