# quorvane_test_output(target [MACRO name ...]): the test program's scratch
# folder is chosen when it runs (cmake/testing/test_output_dir.h), never the
# build tree: each macro named (QUORVANE_TEST_OUTPUT_DIR when none is)
# becomes that folder's path as a C string.
function(quorvane_test_output target)
  cmake_parse_arguments(OUT "" "" "MACRO" ${ARGN})
  if(NOT OUT_MACRO)
    set(OUT_MACRO QUORVANE_TEST_OUTPUT_DIR)
  endif()
  foreach(macro IN LISTS OUT_MACRO)
    target_compile_definitions(${target} PRIVATE "${macro}=::quorvane_testing::outputDir()")
  endforeach()
  target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/testing/test_output_dir.h)
endfunction()

# quorvane_two_runs_test(target [gtest arguments ...]): the test program run
# twice at once with one shared QUORVANE_TEST_OUTPUT_DIR; both runs pass.
function(quorvane_two_runs_test target)
  add_test(NAME ${target}.two_runs_at_once
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/testing/two_runs_at_once.sh $<TARGET_FILE:${target}> ${ARGN})
endfunction()
