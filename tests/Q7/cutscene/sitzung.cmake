# The council session without display over a small model with offices,
# alone: votes, tallies, favour and office requests, ties and unseen groups.
zarne_test(cut_sitzung_test SOURCES cut_sitzung_test.cpp DEPS cutscene q7_amt q7_command q7_spiel pl_sys)
target_include_directories(cut_sitzung_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
# The panels and a whole session on an offscreen display over the sample
# chambers, forms, scripts, texts and speech banks.
zarne_test(cut_sitzung_display_test SOURCES cut_sitzung_display_test.cpp cut_display.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS cutscene q7_amt q7_command q7_spiel d3_shapes png_io d8_vesa pl_window)
target_include_directories(cut_sitzung_display_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(cut_sitzung_display_test gamedata)
