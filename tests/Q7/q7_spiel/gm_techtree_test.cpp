// gm_techtree_test
