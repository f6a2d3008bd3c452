# cmbprobe shown with a capture: the captured frame against a golden one.
#   cmake -DPROG=cmbprobe -DCOMPARE=png_compare -DCASE=FILE -DSEED=N -DTICK=T|-1 -DGOLDEN=FILE -DWORK=DIR
#         -P capture.cmake
get_filename_component(name ${GOLDEN} NAME)
set(got ${WORK}/${name})
file(REMOVE ${got})
set(args shown ${CASE} --seed ${SEED} --capture ${got})
if(NOT TICK EQUAL -1)
  list(APPEND args --tick ${TICK})
endif()
execute_process(COMMAND ${PROG} ${args}
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmbprobe: exit ${rc}\n${out}${err}")
endif()
# The software renderer's rounding may move a few edge pixels.
execute_process(COMMAND ${COMPARE} ${got} ${GOLDEN} 8 400 OUTPUT_VARIABLE cmp ERROR_VARIABLE cmp_err RESULT_VARIABLE crc)
if(NOT crc EQUAL 0)
  message(FATAL_ERROR "the frame differs from ${GOLDEN}: ${cmp}${cmp_err} (kept in ${got})")
endif()
