# A new game with the fake history under a frame script:
#   cmake -DPROG=... -DGAMERUN=... -DSCRIPT=... -DWORK=... -DINI=... -DSAMPLE=... -DCOMPARE=...
#         -DGOLDEN=DIR -DGFX=DIR -P game_history.cmake
# The first world's round shows the two entries of 1400, the second after the
# parchment's button, and its first page matches its golden picture; the
# second round shows none. The third morning's autosave, played on by
# gamerun, shows the entry that follows (1402). The program runs on a copy of
# the graphics folder GFX, whose saves folder takes the autosaves.
file(REMOVE_RECURSE ${WORK}/resume)
file(REMOVE ${WORK}/history_page.png ${WORK}/autosave_round3.SAV)
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
string(REGEX MATCHALL "(autosave round [0-9]+|history page [^\n]+)" told "${out}")
set(want "autosave round 1;history page Augsburg, 12 M.rz 1400;history page Augsburg, Juli 1400;autosave round 2;autosave round 3")
if(NOT told MATCHES "^${want}$")
  message(FATAL_ERROR "the history's pages and the autosaves came otherwise:\n${told}\n${out}\n${err}")
endif()
if(NOT out MATCHES "capture history_page.png clipped 0 wrapped 0")
  message(FATAL_ERROR "the history's page has cut or wrapped texts:\n${out}")
endif()
execute_process(COMMAND ${COMPARE} ${WORK}/history_page.png ${GOLDEN}/history_page.png
                RESULT_VARIABLE cmp ERROR_VARIABLE cmp_err)
if(NOT cmp STREQUAL "0")
  message(FATAL_ERROR "history_page differs from ${GOLDEN}/history_page.png:\n${cmp_err}")
endif()
execute_process(COMMAND ${GAMERUN} --load ${WORK}/autosave_round3.SAV --rounds 1 --work ${WORK}/resume
                RESULT_VARIABLE rc OUTPUT_VARIABLE resumed ERROR_VARIABLE resumed_err TIMEOUT 300)
if(NOT rc STREQUAL "0" OR NOT resumed MATCHES "history page Augsburg, 1402\n")
  message(FATAL_ERROR "the saved game did not go on with the history's next entry (${rc}):\n${resumed}\n${resumed_err}")
endif()
