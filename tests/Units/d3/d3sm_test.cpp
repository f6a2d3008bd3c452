// d3sm_test
