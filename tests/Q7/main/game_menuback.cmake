# The in-game menu and back under a frame script:
#   cmake -DPROG=... -DSCRIPT=... -DWORK=... -DINI=... -DSAMPLE=... -DGFX=DIR -P game_menuback.cmake
# The program starts from the sample settings and must end with 0. Every
# picture of the script must show the town view of the first day: the game
# time stands still while the menu is open, and each way back (the menu's
# last row, Escape twice, an option menu left with Escape, then the last row)
# goes on at most five game minutes after the menu's time: the 200 frames in
# the town that follow and the fade back, never the rest of the day.
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
function(time_of picture out)
  string(REGEX MATCH "time ${picture}.png round ([0-9]+) ([0-9]+):([0-9]+):([0-9]+)" line "${out_text}")
  if(NOT line)
    message(FATAL_ERROR "${picture} shows no town view of a running game:\n${out_text}\n${err_text}")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "0" OR CMAKE_MATCH_2 GREATER_EQUAL 23)
    message(FATAL_ERROR "${picture} is not on the first day before its end: ${line}")
  endif()
  math(EXPR seconds "${CMAKE_MATCH_2} * 3600 + ${CMAKE_MATCH_3} * 60 + ${CMAKE_MATCH_4}")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
set(out_text "${out}")
set(err_text "${err}")
foreach(picture town menu menu_later back_row menu_escape back_escape menu_sound back_sound)
  time_of(${picture} t_${picture})
endforeach()
if(NOT t_menu EQUAL t_menu_later)
  message(FATAL_ERROR "the game time went on while the menu was open: ${t_menu} s, then ${t_menu_later} s")
endif()
foreach(pair "menu;back_row" "menu_escape;back_escape" "menu_sound;back_sound")
  list(GET pair 0 left)
  list(GET pair 1 back)
  math(EXPR passed "${t_${back}} - ${t_${left}}")
  if(passed LESS 0 OR passed GREATER 300)
    message(FATAL_ERROR "${back}: ${passed} s of game time after the menu (${left}), not the same moment")
  endif()
endforeach()
