// d3_animstream_test
