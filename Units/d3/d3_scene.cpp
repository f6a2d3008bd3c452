// d3_scene
