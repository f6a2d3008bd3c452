// gm_erbe_test
