// gm_dump_test
