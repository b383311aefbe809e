# files_bench: keyed records through the files module against SQLite.
# Built with the benchmarks, never run by ctest: run build/.../files_bench.
find_package(SQLite3)
if(SQLite3_FOUND)
  add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
  target_link_libraries(files_bench PRIVATE vnlrt_files SQLite::SQLite3)
  target_include_directories(files_bench PRIVATE ${VNL_RUNTIME_FILES_DIR})
else()
  message(STATUS "files_bench skipped: SQLite3 not found (libsqlite3-dev)")
endif()
