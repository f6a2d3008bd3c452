# The combat mode over a small model, alone and without display: start check,
# cancel conditions, the decision without display, the scene choice, the end
# detection and the clean-up's write-back.
zarne_test(cmb_mode_test SOURCES cmb_mode_test.cpp DEPS combat cutscene q7_command q7_spiel pl_sys)
target_include_directories(cmb_mode_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
# The shown combat's scene on an offscreen display over the sample scenes,
# models, scripts and banks: set-up, a fight alone and the clean-up.
zarne_test(cmb_scene_test SOURCES cmb_scene_test.cpp ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene/cut_display.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS combat cutscene q7_command q7_spiel d3_shapes png_io d8_vesa pl_window)
target_include_directories(cmb_scene_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel ${CMAKE_SOURCE_DIR}/tests/Q7/cutscene)
add_dependencies(cmb_scene_test gamedata)
