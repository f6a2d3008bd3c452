# Combat orders, cursor kinds and the master's processing over hand-placed
# fighters on a hand-made walk grid, requests seen through the observer.
zarne_test(cmb_befehl_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmb_befehl_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp DEPS combat ch d3_shapes pl_window)
target_include_directories(cmb_befehl_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/Units/d3
  ${CMAKE_SOURCE_DIR}/tests/Units/dd_vesa ${CMAKE_SOURCE_DIR}/tests/Q7/characters ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel)
