// gm_rechte_test
