# A shown combat on two machines through the test relay, each with an
# offscreen display over the sample data.
zarne_test(cmb_relay_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmb_relay_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene/cut_display.cpp ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS combat cutscene q7_amt q7_command q7_spiel q7_sim loadsave pl_sock d3_shapes png_io d8_vesa pl_window)
target_include_directories(cmb_relay_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/Q7/view
  ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command)
add_dependencies(cmb_relay_test txtc gamedata)
