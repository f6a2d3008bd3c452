# The weapon table, weapon choice, attack value, action table and record
# views over a small model, without the engine.
zarne_test(cmb_waffen_test SOURCES cmb_waffen_test.cpp DEPS cmb_waffen q7_spiel q7_sim)
target_include_directories(cmb_waffen_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Q7/q7_spiel)
