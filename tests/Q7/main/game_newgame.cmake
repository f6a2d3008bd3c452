# The new game's wizard under a frame script:
#   cmake -DPROG=... -DSCRIPT=... -DWORK=... -DINI=... -DSAMPLE=... -DCOMPARE=... -DGOLDEN=DIR
#         -DGFX=DIR -DSAVEPROBE=... -P game_newgame.cmake
# The program starts from the sample settings and must end with 0; both
# games of the script (the own character, the profession preset) must run
# as new games: the first saves its first round's autosave, the second that
# and the next round's, keeping the one before as the backup. The city
# choice and the filled player form must match their golden pictures, the
# running town's texts must be whole and its view by day match its golden
# picture within townview's tolerance (a channel off by 12 in at most 0.5 %
# of the pixels), and the player form must have stored
# the names, coat of arms, sex and faith. The program runs on a copy of the
# graphics folder GFX, whose saves folder takes the autosaves.
set(SAVES ${WORK}/gfx/gamedata/saves)
file(REMOVE ${WORK}/city_choice.png ${WORK}/player_form.png ${WORK}/town_start.png
     ${WORK}/autosave_round1.SAV ${WORK}/autosave_round2.SAV)
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
file(COPY_FILE ${SAVES}/Autosave.SAV ${WORK}/Autosave.SAV RESULT copied)
file(COPY_FILE ${SAVES}/autosave.bak ${WORK}/autosave.bak RESULT copied_bak)
string(REGEX MATCHALL "autosave round [0-9]+" rounds "${out}")
if(NOT rounds STREQUAL "autosave round 1;autosave round 1;autosave round 2")
  message(FATAL_ERROR "the new games did not save rounds 1, 1 and 2 (${rounds}):\n${out}\n${err}")
endif()
if(NOT copied STREQUAL "0" OR NOT copied_bak STREQUAL "0")
  message(FATAL_ERROR "no autosave or no backup in ${SAVES}: ${copied} ${copied_bak}")
endif()
foreach(pair "autosave.bak;autosave_round1.SAV" "Autosave.SAV;autosave_round2.SAV")
  list(GET pair 0 kept)
  list(GET pair 1 told)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${kept} ${WORK}/${told} RESULT_VARIABLE same)
  if(NOT same STREQUAL "0")
    message(FATAL_ERROR "${kept} is not the autosave ${told}")
  endif()
endforeach()
# Both games were started on the wizard's first level (very easy): the
# autosave's header says so, whatever the model's default.
execute_process(COMMAND ${SAVEPROBE} check ${WORK}/Autosave.SAV OUTPUT_VARIABLE probe RESULT_VARIABLE probe_rc)
if(NOT probe MATCHES "^loaded level 0 ")
  message(FATAL_ERROR "the autosave's game level is not the wizard's 0: ${probe}")
endif()
if(NOT out MATCHES "capture town_start.png clipped 0 wrapped 0")
  message(FATAL_ERROR "the running town's texts are cut or wrapped:\n${out}")
endif()
foreach(entry "city_choice;0;0" "player_form;0;0" "town_start;12;2400")
  list(GET entry 0 picture)
  list(GET entry 1 tolerance)
  list(GET entry 2 share)
  execute_process(COMMAND ${COMPARE} ${WORK}/${picture}.png ${GOLDEN}/${picture}.png ${tolerance} ${share}
                  RESULT_VARIABLE cmp ERROR_VARIABLE cmp_err)
  if(NOT cmp STREQUAL "0")
    message(FATAL_ERROR "${picture} differs from ${GOLDEN}/${picture}.png:\n${cmp_err}")
  endif()
endforeach()
file(READ ${SETTINGS} text)
foreach(key "Name=Hans" "Familienname=Fugger" "Wappen=2" "Geschlecht=0" "Glauben=0")
  if(NOT text MATCHES "\n${key}\n")
    message(FATAL_ERROR "the player form did not store ${key}:\n${text}")
  endif()
endforeach()
