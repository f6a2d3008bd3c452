// gm_beruf_test
