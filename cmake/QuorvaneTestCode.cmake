# The test programs' own code (their *_test.cpp files) is compiled with -Og:
# it is more than half of what a clean tree compiles, and optimising it at
# -O3 (or at -O2 under the sanitizers, which makes each file take twice as
# long again) buys nothing, since the tests spend their time in the engine.
# The engine, the hosts and the test fixtures' libraries keep the tree's own
# optimisation. Floating point keeps its meaning at every level (no
# contraction, no fast-math), so the tests see the same results.
option(QUORVANE_QUICK_TEST_CODE "Compile the test programs' own sources with -Og" ON)
# Most of a test source's compile is spent generating the same inline code
# (GoogleTest's, the standard library's, the engine headers') that every
# other test source of its program generates again. Compiled a few files at
# a time, each program generates it once a batch.
option(QUORVANE_UNITY_TEST_CODE "Compile each test program's sources a batch at a time" ON)
set(QUORVANE_UNITY_TEST_BATCH 8 CACHE STRING "How many test sources one compile takes")
# Test sources compiled alone, one path a line from the top of the tree: each
# defines a helper (in its unnamed namespace) under a name that another test
# source of its program uses too, which a batch would see twice. A new test
# source that fails to compile in a batch with "redefinition of" (or a name
# that means another thing) goes there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/solo_test_sources.txt QUORVANE_SOLO_TEST_SOURCES REGEX "^[^#]")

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
  quorvane_collect_test_programs(${PROJECT_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    if(QUORVANE_QUICK_TEST_CODE)
      target_compile_options(${program} PRIVATE -Og)
    endif()
    if(QUORVANE_UNITY_TEST_CODE)
      set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVANE_UNITY_TEST_BATCH})
      get_target_property(sources ${program} SOURCES)
      get_target_property(source_dir ${program} SOURCE_DIR)
      foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
        if(path IN_LIST QUORVANE_SOLO_TEST_SOURCES)
          set_source_files_properties(${source} TARGET_DIRECTORY ${program} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
