# Runs a program with an input script and checks how it ended:
#   cmake -DPROG=... -DSCRIPT=... -DCODE=0|1 [-DINI=... -DSAMPLE=...] [-DSTDERR=regex] -P game_run.cmake
# With INI, the settings file starts as the sample (no options in it) and
# must hold the options afterwards.
if(DEFINED INI)
  file(COPY_FILE ${SAMPLE} ${INI})
endif()
set(ENV{ZARNE_INPUT_SCRIPT} ${SCRIPT})
execute_process(COMMAND ${PROG} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT rc STREQUAL CODE)
  message(FATAL_ERROR "${PROG} ended with ${rc}, not ${CODE}\n${out}\n${err}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "stderr does not match ${STDERR}:\n${err}")
endif()
if(DEFINED INI)
  file(READ ${INI} text)
  foreach(key "[Gfx]" "cur_res=" "[Sound]" "master_vol=" "[Game]" "speed=")
    string(FIND "${text}" "${key}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${INI} has no ${key}:\n${text}")
    endif()
  endforeach()
endif()
