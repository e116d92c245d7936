# The walk of every guarded function static in the engine's libraries (the
# platform shim's too, which a static engine leaves out of its own), its
# console library and its Python module: it reads their symbol tables, so it
# is built after them.
function(quorvane_waiting_statics_test)
  set(walked quorvane_platform quorvane_files quorvane_alembic quorvane_engine quorvane_cli_lib)
  if(TARGET quorvane_core)
    list(APPEND walked quorvane_core)
  endif()
  set(files)
  foreach(target IN LISTS walked)
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  list(JOIN files "|" joined)
  add_executable(qv_waiting_statics_tests ${PROJECT_SOURCE_DIR}/engine/core/src/files/engine_walks/waiting_statics_test.cpp)
  target_link_libraries(qv_waiting_statics_tests PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(qv_waiting_statics_tests PRIVATE QUORVANE_WALKED_FILES="${joined}")
  add_dependencies(qv_waiting_statics_tests ${walked})
  gtest_discover_tests(qv_waiting_statics_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
