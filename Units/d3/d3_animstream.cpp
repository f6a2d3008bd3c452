// d3_animstream
