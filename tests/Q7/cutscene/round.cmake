# The decision rounds, compiled with stand-ins of the queue's state and the
# frame runner; the printing, the time bar and the choice box on an
# offscreen display over the sample forms and texts.
set(cut_round_deps cut_rnd view q7_command q7_spiel png_io d2 d8_vesa inp tb txt vfs main_state m_alloc err
  pl_window pl_sys pl_sock)
zarne_test(cut_round_test SOURCES cut_round_test.cpp round_standins.cpp ${CMAKE_SOURCE_DIR}/Q7/cutscene/cut_round.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS ${cut_round_deps})
target_include_directories(cut_round_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/view ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(cut_round_test txtc gamedata_text gamedata_forms gamedata_ui gamedata_proto)
# Two machines through the test relay decide a cutscene's rounds alike.
zarne_test(cut_relay_test SOURCES cut_relay_test.cpp round_standins.cpp ${CMAKE_SOURCE_DIR}/Q7/cutscene/cut_round.cpp
  DEPS ${cut_round_deps} q7_amt loadsave)
target_include_directories(cut_relay_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/q7_command ${CMAKE_SOURCE_DIR}/tests/support)
