// d3_scene_test
