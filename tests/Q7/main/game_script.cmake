# Included by the scripted runs of the game program: runs PROG DIRECTWINDOW
# in WORK under the frame script SCRIPT, from the sample settings SAMPLE
# copied to INI (and GFX copied into WORK, when given); fails unless the
# program ends with 0. Its output is left in `out` and `err`, the settings
# it stored in the file SETTINGS.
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
# What the run stored is kept in WORK as SETTINGS; the program's settings go
# back to the sample's, so the next run of the game plays on the sample data.
set(SETTINGS ${WORK}/settings_after_run.ini)
file(COPY_FILE ${INI} ${SETTINGS})
file(COPY_FILE ${SAMPLE} ${INI})
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROG} ended with ${rc}, not 0\n${out}\n${err}")
endif()
