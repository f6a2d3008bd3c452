# Actions and effects over hand-placed fighters on a headless stage, the
# requests run through the command system.
zarne_test(cmb_aktion_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmb_aktion_test.cpp
  DEPS combat q7_command pl_sock pl_sys)
target_include_directories(cmb_aktion_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel ${CMAKE_SOURCE_DIR}/tests/support)
