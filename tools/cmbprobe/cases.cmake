# The combat cases of tests/data/combat: what cmbprobe prints against the
# expected output beside each case, and the captured screens against the
# golden pictures. Like the game's own tests, a run opens the program, whose
# settings and single-instance lock one run at a time holds; each keeps them
# in its own folder.
set(cmbprobe_work ${CMAKE_BINARY_DIR}/testwork/cmbprobe)
set(cmbprobe_data ${CMAKE_SOURCE_DIR}/tests/data/combat)
# name, mode, seed
set(cmbprobe_cases "raid invisible 3" "ambush shown 3" "human_ai shown 4")
foreach(entry ${cmbprobe_cases})
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 c)
  list(GET parts 1 mode)
  list(GET parts 2 seed)
  file(MAKE_DIRECTORY ${cmbprobe_work}/${c})
  add_test(NAME cmbprobe_${c}
    COMMAND ${CMAKE_COMMAND} -DEXPECTED=${cmbprobe_data}/${c}.expected.txt -DWORKDIR=${cmbprobe_work}/${c}
            -P ${CMAKE_SOURCE_DIR}/tests/support/compare_output.cmake --
            $<TARGET_FILE:cmbprobe> ${mode} ${cmbprobe_data}/${c}.txt --seed ${seed})
  set_tests_properties(cmbprobe_${c} PROPERTIES RESOURCE_LOCK program_settings
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;XDG_RUNTIME_DIR=${cmbprobe_work}/${c}")
endforeach()
# The start screen of the ambush and the fight of the human side against the
# computer at tick 900, as the golden pictures show them.
if(ZARNE_TESTS)
  # name, case, seed, tick (-1: the start screen)
  set(cmbprobe_shots "combat_start ambush 3 -1" "combat_fight human_ai 4 900")
  foreach(entry ${cmbprobe_shots})
    separate_arguments(parts UNIX_COMMAND "${entry}")
    list(GET parts 0 shot)
    list(GET parts 1 c)
    list(GET parts 2 seed)
    list(GET parts 3 tick)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/data/golden/${shot}.png)
      continue()
    endif()
    file(MAKE_DIRECTORY ${cmbprobe_work}/${shot})
    add_test(NAME cmbprobe_${shot}
      COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:cmbprobe> -DCOMPARE=$<TARGET_FILE:png_compare>
              -DCASE=${cmbprobe_data}/${c}.txt -DSEED=${seed} -DTICK=${tick}
              -DGOLDEN=${CMAKE_SOURCE_DIR}/tests/data/golden/${shot}.png -DWORK=${cmbprobe_work}/${shot}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/capture.cmake)
    set_tests_properties(cmbprobe_${shot} PROPERTIES RESOURCE_LOCK program_settings
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;XDG_RUNTIME_DIR=${cmbprobe_work}/${shot}")
  endforeach()
endif()
