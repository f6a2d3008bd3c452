# The queue and the frame around a cutscene over a small model, alone.
zarne_test(cut_queue_test SOURCES cut_queue_test.cpp DEPS cutscene q7_command q7_spiel pl_sys)
target_include_directories(cut_queue_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
