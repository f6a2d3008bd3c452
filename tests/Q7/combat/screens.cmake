# The spoils' rules and the cart loot over a small model alone.
zarne_test(cmb_beute_test SOURCES cmb_beute_test.cpp DEPS combat q7_command q7_spiel pl_sys)
target_include_directories(cmb_beute_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
# The start and end screens: without display (winner, raid outcomes, bounty,
# ransom, which machine requests the spoils) and on an offscreen display over
# the sample forms and texts (choices and waits by clicks).
zarne_test(cmb_screens_test SOURCES cmb_screens_test.cpp ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene/cut_display.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS combat q7_command q7_spiel pl_sys d3_shapes png_io d8_vesa pl_window)
target_include_directories(cmb_screens_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene ${CMAKE_SOURCE_DIR}/tests/Q7/view
  ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(cmb_screens_test gamedata)
