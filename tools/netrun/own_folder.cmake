# netrun started in its own folder with work folders that hold what it did
# not make: its own program's name, the folder itself. Each is refused with
# the folder and the reason, before anything is written, and the program
# stays as it was.
#   cmake -DNETRUN=FILE -DWORK=DIR -P own_folder.cmake
get_filename_component(bin ${NETRUN} DIRECTORY)
get_filename_component(name ${NETRUN} NAME)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${NETRUN} ${WORK}/program_before)
foreach(case "${name}|Not a directory" ".|holds files no run made")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 given)
  list(GET case 1 reason)
  execute_process(COMMAND ${NETRUN} --players 2 --rounds 1 --work ${given} WORKING_DIRECTORY ${bin}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL "1" OR NOT err MATCHES "netrun: the work folder [^\n]*${reason}")
    message(FATAL_ERROR "netrun --work ${given} in ${bin} was not refused (${rc}):\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${NETRUN} ${WORK}/program_before RESULT_VARIABLE same)
  if(NOT same STREQUAL "0")
    message(FATAL_ERROR "netrun --work ${given} changed the program ${NETRUN}")
  endif()
endforeach()
