# The auction of a lease and the salon, invisibly over a small model, alone.
zarne_test(cut_auktion_test SOURCES cut_auktion_test.cpp DEPS cutscene q7_command q7_spiel pl_sys)
target_include_directories(cut_auktion_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
# The auction played visibly on an offscreen display over the sample scene,
# models, forms, scripts and banks.
zarne_test(cut_auktion_scene_test SOURCES cut_auktion_scene_test.cpp cut_display.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS cutscene d3_shapes png_io d8_vesa pl_window q7_command q7_spiel)
target_include_directories(cut_auktion_scene_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel)
add_dependencies(cut_auktion_scene_test gamedata)
