// gm_gunst_test
