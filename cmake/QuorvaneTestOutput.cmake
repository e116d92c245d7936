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
