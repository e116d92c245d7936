# One folder of the engine is one "area": an object library whose objects go
# into the single engine library, plus a test program of the *_test.cpp files
# beside its sources. An area names the areas it builds on directly (they must
# be added before it); its test program links their whole closure, so it links
# only what the area needs and an unfinished higher layer never stops a lower
# one from building. With QUORVANE_SHARED_ENGINE the test programs load the one
# shared engine instead.
#
#   quorvane_area(scalp DEPENDS foundation LIBS TBB::tbb)
#
# An area too large for one folder names its subfolders (FOLDERS camera
# views): their sources and tests join the area's own, still one object
# library and one test program, and its files include one another's headers
# by name, as files of one folder do.
#
#   quorvane_area(look FOLDERS kernels grid clearance DEPENDS graph ...)
function(quorvane_area name)
  cmake_parse_arguments(AREA "" "" "DEPENDS;LIBS;TEST_LIBS;FOLDERS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS AREA_FOLDERS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  set(sources "")
  set(tests "")
  foreach(dir IN LISTS dirs)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB dir_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND sources ${dir_sources})
    list(APPEND tests ${dir_tests})
  endforeach()
  # In file-name order, whichever subfolder holds a file: the test sources'
  # batches (see QuorvaneTestCode.cmake) stay what they are when a file moves.
  set(keyed "")
  foreach(test IN LISTS tests)
    get_filename_component(file ${test} NAME)
    list(APPEND keyed "${file}|${test}")
  endforeach()
  list(SORT keyed)
  set(tests "")
  foreach(entry IN LISTS keyed)
    string(REGEX REPLACE "^[^|]*\\|" "" test "${entry}")
    list(APPEND tests ${test})
  endforeach()
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  set(target qv_${name})
  if(NOT sources)
    # An area of headers and tests only still needs one object.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${QUORVANE_INCLUDE_DIR}>
    PRIVATE ${dirs} ${QUORVANE_SOURCE_ROOT})
  set(closure "")
  foreach(dep IN LISTS AREA_DEPENDS)
    if(NOT TARGET qv_${dep})
      message(FATAL_ERROR "area '${name}' builds on '${dep}', which is not added before it")
    endif()
    target_link_libraries(${target} PUBLIC qv_${dep})
    get_property(dep_closure GLOBAL PROPERTY QUORVANE_AREA_CLOSURE_${dep})
    list(APPEND closure ${dep} ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY QUORVANE_AREA_CLOSURE_${name} "${closure}")
  target_link_libraries(${target} PUBLIC ${AREA_LIBS})
  target_sources(quorvane_engine PRIVATE $<TARGET_OBJECTS:${target}>)
  target_link_libraries(quorvane_engine PUBLIC $<BUILD_INTERFACE:${AREA_LIBS}>)

  if(QUORVANE_BUILD_TESTS AND tests)
    set(test_target qv_${name}_tests)
    add_executable(${test_target} ${tests})
    target_include_directories(${test_target} PRIVATE ${dirs} ${QUORVANE_SOURCE_ROOT})
    if(QUORVANE_SHARED_ENGINE)
      # The shared engine holds every area; linking the areas' objects too
      # would put them in the program twice.
      set(objects quorvane_engine ${AREA_LIBS})
    else()
      set(objects ${target})
      foreach(dep IN LISTS closure)
        list(APPEND objects qv_${dep})
      endforeach()
    endif()
    target_link_libraries(${test_target} PRIVATE ${objects} ${AREA_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${test_target} PRIVATE
      QUORVANE_FIXTURES_DIR="${QUORVANE_FIXTURES_DIR}"
      QUORVANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QUORVANE_FIXTURES_DIR=${QUORVANE_FIXTURES_DIR}")
  endif()
endfunction()
