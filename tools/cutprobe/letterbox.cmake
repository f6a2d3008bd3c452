# cutprobe with the letterbox flag: the captured frame against the golden one.
#   cmake -DPROG=cutprobe -DCOMPARE=png_compare -DGOLDEN=FILE -DWORK=DIR -P letterbox.cmake
set(got ${WORK}/cut_letterbox.png)
file(REMOVE ${got})
execute_process(COMMAND ${PROG} queue --type 0 --humans 1 --ais 2 --at 10:00 --seed 5 --flags 0x20 --capture ${got}
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cutprobe: exit ${rc}\n${out}${err}")
endif()
# The software renderer's rounding may move a few edge pixels.
execute_process(COMMAND ${COMPARE} ${got} ${GOLDEN} 8 400 OUTPUT_VARIABLE cmp ERROR_VARIABLE cmp_err RESULT_VARIABLE crc)
if(NOT crc EQUAL 0)
  message(FATAL_ERROR "the frame differs from ${GOLDEN}: ${cmp}${cmp_err} (kept in ${got})")
endif()
