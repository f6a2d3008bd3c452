# Fighters over a small model alone: escorts, weapon loss, order entries and
# lookups; their figures, list and weapon models over the headless engine.
zarne_test(cmb_kaempfer_test SOURCES cmb_kaempfer_test.cpp ${CMAKE_SOURCE_DIR}/tests/Units/d3/d3_noleaks.cpp
  DEPS combat d3_shapes pl_window)
target_include_directories(cmb_kaempfer_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel
  ${CMAKE_SOURCE_DIR}/tests/Q7/characters ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/Units/d3
  ${CMAKE_SOURCE_DIR}/tests/Units/dd_vesa)
