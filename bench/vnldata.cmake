# vnldata_bench: vnldata check and export of a rental directory against the
# sqlite3 shell's integrity_check and CSV export of the same records, and
# the integrity walk a program runs at start (startwalk_probe).
# Built with the benchmarks, never run by ctest: run build/.../vnldata_bench.
add_executable(vnldata_bench ${CMAKE_CURRENT_LIST_DIR}/vnldata_bench.cpp)
target_compile_definitions(vnldata_bench PRIVATE
  VNLDATA_EXE="$<TARGET_FILE:vnldata>"
  RENTAL_VNL="${PROJECT_SOURCE_DIR}/examples/rental/rental.vnl")
add_dependencies(vnldata_bench vnldata startwalk_probe)
target_compile_definitions(vnldata_bench PRIVATE STARTWALK_EXE="$<TARGET_FILE:startwalk_probe>")

# The integrity walk a program runs at start, on its own.
add_executable(startwalk_probe ${CMAKE_CURRENT_LIST_DIR}/startwalk_probe.cpp)
target_link_libraries(startwalk_probe PRIVATE vnldata_core)
# It runs the start walk itself, as the data module does (a private entry).
target_include_directories(startwalk_probe PRIVATE ${VNL_RUNTIME_FILES_DIR})
