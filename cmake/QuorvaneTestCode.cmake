# The test programs' own code (their *_test.cpp files) is compiled with -Og:
# it is more than half of what a clean tree compiles, and optimising it at
# -O3 (or at -O2 under the sanitizers, which makes each file take twice as
# long again) buys nothing, since the tests spend their time in the engine.
# The engine, the hosts and the test fixtures' libraries keep the tree's own
# optimisation. Floating point keeps its meaning at every level (no
# contraction, no fast-math), so the tests see the same results.
option(QUORVANE_QUICK_TEST_CODE "Compile the test programs' own sources with -Og" ON)

function(quorvane_collect_test_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(libs MATCHES "GTest::")
        list(APPEND found ${target})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quorvane_collect_test_programs(${subdir} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quorvane_quick_test_code)
  if(NOT QUORVANE_QUICK_TEST_CODE)
    return()
  endif()
  quorvane_collect_test_programs(${PROJECT_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    target_compile_options(${program} PRIVATE -Og)
  endforeach()
endfunction()
