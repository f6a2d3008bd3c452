# The game's main menu under a frame script:
#   cmake -DPROG=... -DSCRIPT=... -DWORK=... -DINI=... -DSAMPLE=... -DCOMPARE=... -DGOLDEN=...
#         [-DEXPECT_LOAD=1] -P game_menu.cmake
# The program starts from the sample settings (the installer's), must end
# with 0, its menu picture must match the golden one, the sound options must
# have stored a master volume other than 0, and with EXPECT_LOAD the sample
# save chosen in the load menu must have been loaded by the running game.
file(REMOVE ${WORK}/main_menu.png)
include(${CMAKE_CURRENT_LIST_DIR}/game_script.cmake)
execute_process(COMMAND ${COMPARE} ${WORK}/main_menu.png ${GOLDEN} RESULT_VARIABLE cmp ERROR_VARIABLE cmp_err)
if(NOT cmp STREQUAL "0")
  message(FATAL_ERROR "the main menu differs from ${GOLDEN}:\n${cmp_err}")
endif()
file(READ ${SETTINGS} text)
if(NOT text MATCHES "\nmaster_vol=([0-9]+)")
  message(FATAL_ERROR "${INI} has no master_vol:\n${text}")
endif()
if(CMAKE_MATCH_1 EQUAL 0)
  message(FATAL_ERROR "the sound options left master_vol at 0:\n${text}")
endif()
# The fresh settings play sound: the volumes the script did not touch are
# the sample file's, not 0.
foreach(key sfx_vol msx_vol speech_vol)
  if(NOT text MATCHES "\n${key}=([0-9]+)" OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "a fresh ${INI} left ${key} silent:\n${text}")
  endif()
endforeach()
if(EXPECT_LOAD AND NOT err MATCHES "main_RunGame: mode 0x0A [^\n]*\\.SAV: loaded")
  message(FATAL_ERROR "no sample save reached the running game:\n${err}")
endif()
