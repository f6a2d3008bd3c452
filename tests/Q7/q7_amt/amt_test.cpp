// amt_test
