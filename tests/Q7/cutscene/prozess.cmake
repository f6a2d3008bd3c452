# The trial over a small model, alone and invisibly, with stand-in answers;
# its stage panels on an offscreen display over the sample forms and texts.
zarne_test(cut_prozess_test SOURCES cut_prozess_test.cpp ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS cutscene q7_command q7_spiel png_io d8_vesa pl_window pl_sys)
target_include_directories(cut_prozess_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(cut_prozess_test txtc gamedata_text gamedata_forms gamedata_ui)
