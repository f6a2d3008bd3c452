# zarne_module(NAME SOURCES ... [DEPS ...] [HOST])
# One static library per module. HOST also builds NAME_host with the full
# report level (ZARNE_FULL_REPORTS) and hidden visibility, for the host library.
function(zarne_module name)
  cmake_parse_arguments(M "HOST" "" "SOURCES;DEPS;HOST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  if(M_HOST)
    add_library(${name}_host STATIC ${M_SOURCES})
    target_include_directories(${name}_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${name}_host PUBLIC ZARNE_FULL_REPORTS=1)
    set_target_properties(${name}_host PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(M_HOST_DEPS)
      target_link_libraries(${name}_host PUBLIC ${M_HOST_DEPS})
    else()
      target_link_libraries(${name}_host PUBLIC ${M_DEPS})
    endif()
  endif()
endfunction()

# zarne_test(NAME SOURCES ... DEPS ...)
# One GoogleTest program per module; each test runs in a scratch folder of its own.
# No build path is compiled into a test (zt_paths.h finds them at run time),
# so a build in another folder compiles the same code.
function(zarne_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} zt_main GTest::gtest Threads::Threads)
  set(work ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${work})
  # The headless drivers are set by the test main.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${work}
    DISCOVERY_TIMEOUT 60)
endfunction()

# zarne_symbols(TARGET)
# Writes the target's symbol file (the program's name with ".dbg") beside it
# after every link, for the crash dump.
function(zarne_symbols target)
  add_dependencies(${target} dbgsym)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND dbgsym $<TARGET_FILE:${target}>
    COMMENT "Writing symbol file of ${target}"
    VERBATIM)
endfunction()
