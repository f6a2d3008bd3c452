# Every town screen of a new game, through the game program (tools/townshots):
#   cmake -DTOWNSHOTS=... -DBUILD=... -DWORK=... -P game_townshots.cmake
# The run must end with 0 (its rain and snow screens show rain and snow) and
# print each screen with all its texts whole (clipped 0 wrapped 0) and the
# light of its views in the game and in townview (townshots fails when the
# two differ by more than 3 %). Its pictures are looked at, not compared:
# they stay in WORK.
set(screens morning smithy_panel smithy_inside noon rain evening night day_end round_summary next_morning snow
    loaded_town)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND sh ${TOWNSHOTS} ${WORK} ${BUILD}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "townshots ended with ${rc}\n${out}\n${err}")
endif()
set(failed "")
foreach(name ${screens})
  if(NOT out MATCHES "(^|\n)screen ${name} [^ \n]+ clipped ([0-9]+) wrapped ([0-9]+)\n")
    string(APPEND failed "${name}: no screen line\n")
  elseif(NOT CMAKE_MATCH_2 EQUAL 0 OR NOT CMAKE_MATCH_3 EQUAL 0)
    string(APPEND failed "${name}: texts cut or broken (clipped ${CMAKE_MATCH_2} wrapped ${CMAKE_MATCH_3})\n")
  endif()
endforeach()
foreach(name noon evening night next_morning)
  if(NOT out MATCHES "(^|\n)light ${name} game [0-9.]+ townview [0-9.]+\n")
    string(APPEND failed "${name}: no light line\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}${out}")
endif()
