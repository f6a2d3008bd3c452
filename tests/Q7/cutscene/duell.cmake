# The duel over a small model alone, with a stage that records its texts.
zarne_test(cut_duell_test SOURCES cut_duell_test.cpp DEPS cutscene q7_command q7_spiel q7_amt pl_sys)
target_include_directories(cut_duell_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
