# Tests whose peak memory passes a few gigabytes run alone
# (cmake/testing/memory_heavy_tests.cmake names them), so that a whole
# parallel run fits the smallest machine CI may have (8 cores, 24 GB), under
# AddressSanitizer too.
#
# The test programs' tests are listed when ctest starts (gtest's discovery),
# so the names are given their property by a script ctest reads after each
# folder's discovery: appended to every folder's test scripts once the whole
# tree is configured.
function(quorvane_lock_memory_heavy_tests)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(includes DIRECTORY ${dir} PROPERTY TEST_INCLUDE_FILES)
    if(includes)
      set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES
        ${PROJECT_SOURCE_DIR}/cmake/testing/memory_heavy_tests.cmake)
    endif()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
endfunction()
