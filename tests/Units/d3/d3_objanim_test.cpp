// d3_objanim_test
