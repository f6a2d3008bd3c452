# The cutscene types played on two machines through the test relay.
zarne_test(cut_types_relay_test SOURCES cut_types_relay_test.cpp DEPS cutscene q7_amt q7_command q7_spiel q7_sim loadsave
  pl_sock)
target_include_directories(cut_types_relay_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
