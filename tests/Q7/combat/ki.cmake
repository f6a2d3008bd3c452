# The computer side over hand-placed fighters on a hand-made walk grid.
zarne_test(cmb_ki_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmb_ki_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp DEPS combat ch d3_shapes pl_window)
target_include_directories(cmb_ki_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/Units/d3
  ${CMAKE_SOURCE_DIR}/tests/Units/dd_vesa ${CMAKE_SOURCE_DIR}/tests/Q7/characters ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel)
# Escape flags and start places over the sample pass on an offscreen display.
zarne_test(cmb_flucht_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmb_flucht_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene/cut_display.cpp ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS combat cutscene q7_command q7_spiel d3_shapes png_io d8_vesa pl_window)
target_include_directories(cmb_flucht_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene)
add_dependencies(cmb_flucht_test gamedata)
