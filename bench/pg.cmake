# pg_bench: a program's key waits on the files and on a PostgreSQL server,
# against a plain libpq client, with and without latency added by
# latency_proxy (also a program of its own). Needs the test-support library
# for its throwaway cluster.
add_library(vnl_latency_proxy STATIC ${CMAKE_CURRENT_LIST_DIR}/latency_proxy.cpp)
target_include_directories(vnl_latency_proxy PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(vnl_latency_proxy PUBLIC Threads::Threads)
add_executable(latency_proxy ${CMAKE_CURRENT_LIST_DIR}/latency_proxy_main.cpp)
target_link_libraries(latency_proxy PRIVATE vnl_latency_proxy)
if(TARGET vnl_test_pg)
  # The data module with both backends, on the scripted terminal layer (the
  # bench stands in for the field editor the keyed prompts call).
  add_executable(pg_bench ${CMAKE_CURRENT_LIST_DIR}/pg_bench.cpp ${VNL_RUNTIME_PLATFORM_DIR}/cp437.cpp)
  target_link_libraries(pg_bench PRIVATE vnlrt_pgsql vnlrt_pgtables vnlrt_scripted vnl_latency_proxy vnl_test_pg)
  target_include_directories(pg_bench PRIVATE ${VNL_RUNTIME_FILES_DIR} ${VNL_RUNTIME_PLATFORM_DIR})
  target_link_options(pg_bench PRIVATE ${VNL_SERVER_BACKEND_LINK_OPTION})
  target_compile_definitions(pg_bench PRIVATE
    PG_BENCH_VNL="${CMAKE_CURRENT_LIST_DIR}/pg_bench.vnl" VNLDATA_EXE="$<TARGET_FILE:vnldata>")
  add_dependencies(pg_bench vnldata)
  if(BUILD_TESTING)
    add_executable(latency_proxy_test ${CMAKE_CURRENT_LIST_DIR}/latency_proxy_test.cpp)
    target_link_libraries(latency_proxy_test PRIVATE vnl_latency_proxy vnl_test_pg GTest::gtest_main)
    gtest_discover_tests(latency_proxy_test PROPERTIES TIMEOUT 120 LABELS pg)
  endif()
else()
  message(STATUS "pg_bench skipped: needs the test-support library (BUILD_TESTING)")
endif()
