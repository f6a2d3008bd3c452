# The new game's wizard under a frame script:
#   cmake -DPROG=... -DSCRIPT=... -DWORK=... -DINI=... -DSAMPLE=... -DCOMPARE=... -DGOLDEN=DIR
#         -P game_newgame.cmake
# The program starts from the sample settings and must end with 0; both
# games of the script (the own character, the profession preset) must reach
# the running game's stand-in as new games alone, the city choice and the
# filled player form must match their golden pictures, and the player form
# must have stored the names, coat of arms, sex and faith.
file(REMOVE ${WORK}/city_choice.png ${WORK}/player_form.png)
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
string(REGEX MATCHALL "main_RunGame: mode 0x09 : Not available yet\\." games "${err}")
list(LENGTH games n)
if(NOT n EQUAL 2)
  message(FATAL_ERROR "${n} of the script's 2 new games reached the running game:\n${err}")
endif()
foreach(picture city_choice player_form)
  execute_process(COMMAND ${COMPARE} ${WORK}/${picture}.png ${GOLDEN}/${picture}.png
                  RESULT_VARIABLE cmp ERROR_VARIABLE cmp_err)
  if(NOT cmp STREQUAL "0")
    message(FATAL_ERROR "${picture} differs from ${GOLDEN}/${picture}.png:\n${cmp_err}")
  endif()
endforeach()
file(READ ${INI} text)
foreach(key "Name=Hans" "Familienname=Fugger" "Wappen=2" "Geschlecht=0" "Glauben=0")
  if(NOT text MATCHES "\n${key}\n")
    message(FATAL_ERROR "the player form did not store ${key}:\n${text}")
  endif()
endforeach()
