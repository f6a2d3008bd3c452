# The game and townview light one view of the town alike:
#   cmake -DPROG=... -DTOWNVIEW=... -DSCRIPT=... -DVIEW_SCRIPT=... -DWORK=... -DINI=... -DSAMPLE=...
#         -DCOMPARE=... -DGFX=DIR -P town_light.cmake
# The game runs a new game into the town under SCRIPT and captures its view
# from the camera the script places, in the afternoon and at the day's end; townview
# captures the same camera (VIEW_SCRIPT) at the game's round and hour of
# each. The mean brightness of the game's picture may differ from
# townview's by 3 % of townview's at most.
file(REMOVE_RECURSE ${WORK}/view)
file(REMOVE ${WORK}/town_light_day.png ${WORK}/town_light_night.png)
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
set(ENV{ZARNE_INPUT_SCRIPT} ${VIEW_SCRIPT})
# The mean brightness of a picture, in hundredths.
function(mean_of picture var)
  execute_process(COMMAND ${COMPARE} --mean ${picture} RESULT_VARIABLE rc OUTPUT_VARIABLE mean ERROR_VARIABLE mean_err)
  if(NOT rc STREQUAL "0" OR NOT mean MATCHES "^mean ([0-9]+)\\.([0-9][0-9]) ")
    message(FATAL_ERROR "no mean brightness of ${picture}:\n${mean}${mean_err}")
  endif()
  math(EXPR hundredths "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
  set(${var} ${hundredths} PARENT_SCOPE)
endfunction()
foreach(when day night)
  if(NOT out MATCHES "capture town_light_${when}.png clipped 0 wrapped 0\ntime town_light_${when}.png round ([0-9]+) ([0-9]+:[0-9]+):[0-9]+\n")
    message(FATAL_ERROR "the game captured no town view (${when}) with its time:\n${out}\n${err}")
  endif()
  set(round ${CMAKE_MATCH_1})
  set(hour ${CMAKE_MATCH_2})
  # The day's picture shows the afternoon, before the clock runs on.
  if(when STREQUAL "day" AND NOT hour MATCHES "^1[0-7]:")
    message(FATAL_ERROR "the day's town view was taken at ${hour}, not in the afternoon:
${out}")
  endif()
  set(dir ${WORK}/view/${when})
  file(MAKE_DIRECTORY ${dir})
  set(ENV{XDG_RUNTIME_DIR} ${dir})
  set(ENV{XDG_CONFIG_HOME} ${dir})
  execute_process(COMMAND ${TOWNVIEW} --round ${round} --hour ${hour} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE view_out ERROR_VARIABLE view_err TIMEOUT 300)
  # townview stores the settings beside it too: back to the sample's.
  file(COPY_FILE ${SAMPLE} ${INI})
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "townview ended with ${rc}, not 0\n${view_out}\n${view_err}")
  endif()
  mean_of(${WORK}/town_light_${when}.png game)
  mean_of(${dir}/town_light_view.png view)
  math(EXPR diff "${game} - ${view}")
  if(diff LESS 0)
    math(EXPR diff "-${diff}")
  endif()
  math(EXPR allowed "${view} * 3 / 100")
  message(STATUS "${when}, round ${round} ${hour}: game ${game}/100, townview ${view}/100")
  if(diff GREATER allowed)
    message(FATAL_ERROR "at round ${round} ${hour} the game's town view (mean ${game}/100) and townview's "
                        "(${view}/100) differ by more than 3 %: ${WORK}/town_light_${when}.png, "
                        "${dir}/town_light_view.png")
  endif()
endforeach()
