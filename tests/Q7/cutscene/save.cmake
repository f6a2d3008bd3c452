# The cutscene queue in the savegame.
zarne_test(cut_save_test SOURCES cut_save_test.cpp DEPS loadsave_cut loadsave q7_spiel q7_command q7_amt q7_plant)
