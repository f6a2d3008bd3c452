// amt_rat_test
