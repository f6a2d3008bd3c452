# The life cutscenes over a small model, alone and networked, run unseen.
zarne_test(cut_leben_test SOURCES cut_leben_test.cpp DEPS cutscene q7_command q7_spiel pl_sys)
target_include_directories(cut_leben_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
# The same on an offscreen display with the 3D engine over the sample scenes,
# forms, texts and speech banks.
zarne_test(cut_leben_scene_test SOURCES cut_leben_scene_test.cpp cut_display.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS cutscene q7_command q7_spiel d3_shapes png_io d8_vesa pl_window)
target_include_directories(cut_leben_scene_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel)
add_dependencies(cut_leben_scene_test txtc gamedata_text gamedata_forms gamedata_ui gamedata_scenes gamedata_models
  gamedata_textures gamedata_sfx)
