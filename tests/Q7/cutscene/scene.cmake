# The toolbox on an offscreen display with the 3D engine over the sample
# scene, forms and speech bank of the cutscenes.
zarne_test(cut_scene_test SOURCES cut_scene_test.cpp cut_display.cpp ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS cutscene d3_shapes png_io d8_vesa pl_window)
target_include_directories(cut_scene_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/Q7/view)
add_dependencies(cut_scene_test txtc gamedata_text gamedata_forms gamedata_ui gamedata_scenes gamedata_models
  gamedata_textures gamedata_sfx)
