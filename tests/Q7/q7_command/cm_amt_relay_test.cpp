// cm_amt_relay_test
