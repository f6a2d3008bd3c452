// d3_anim_test
