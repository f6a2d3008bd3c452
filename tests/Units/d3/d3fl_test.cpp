// d3fl_test
