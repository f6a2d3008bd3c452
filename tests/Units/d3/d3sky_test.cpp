// d3sky_test
