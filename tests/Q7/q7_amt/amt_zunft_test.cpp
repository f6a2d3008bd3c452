// amt_zunft_test
