# files_bench: keyed records through the files module against SQLite.
# Built with the benchmarks, never run by ctest: run build/.../files_bench.
find_package(SQLite3)
if(SQLite3_FOUND)
  add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp ${VNL_RUNTIME_DIR}/video/video_keyprompts.cpp)
  target_link_libraries(files_bench PRIVATE vnlrt_files vnlrt_check vnlrt_compat SQLite::SQLite3)
  target_include_directories(files_bench PRIVATE ${VNL_RUNTIME_FILES_DIR})
else()
  message(STATUS "files_bench skipped: SQLite3 not found (libsqlite3-dev)")
endif()

# files_peers_bench: every operation a committed unit of change, against LMDB
# and Berkeley DB (liblmdb-dev, libdb5.3-dev), and the durable mode against
# SQLite's full-sync mode.
find_path(LMDB_INCLUDE lmdb.h)
find_library(LMDB_LIBRARY lmdb)
find_path(BDB_INCLUDE db.h)
find_library(BDB_LIBRARY NAMES db-5.3 db)
if(SQLite3_FOUND AND LMDB_INCLUDE AND LMDB_LIBRARY AND BDB_INCLUDE AND BDB_LIBRARY)
  add_executable(files_peers_bench ${CMAKE_CURRENT_LIST_DIR}/files_peers_bench.cpp ${VNL_RUNTIME_DIR}/video/video_keyprompts.cpp)
  target_link_libraries(files_peers_bench PRIVATE vnlrt_files vnlrt_check vnlrt_compat SQLite::SQLite3 ${LMDB_LIBRARY} ${BDB_LIBRARY})
  target_include_directories(files_peers_bench PRIVATE ${VNL_RUNTIME_FILES_DIR} ${LMDB_INCLUDE} ${BDB_INCLUDE})
else()
  message(STATUS "files_peers_bench skipped: needs SQLite3, LMDB and Berkeley DB 5.3 (scripts/deps.sh)")
endif()
