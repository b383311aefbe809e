# Generator benchmark (run by hand: build-dir/bench/vnl_gen_bench).
add_executable(vnl_gen_bench ${CMAKE_CURRENT_LIST_DIR}/gen_bench.cpp)
target_compile_definitions(vnl_gen_bench PRIVATE
  VNL_EXE="$<TARGET_FILE:vnl>"
  VNL_RUNTIME_INCLUDE_DIR="${VNL_RUNTIME_INCLUDE_DIR}")
add_dependencies(vnl_gen_bench vnl)
