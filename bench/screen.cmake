# screen_bench: bytes per key written to a pseudo-terminal by the product's
# terminal layer, against the changed cells and a full repaint. Built, not
# run by ctest: run build/bench/screen_bench [rounds].
add_executable(screen_bench ${CMAKE_CURRENT_LIST_DIR}/screen_bench.cpp)
target_link_libraries(screen_bench PRIVATE vnlrt util)
target_include_directories(screen_bench PRIVATE ${VNL_RUNTIME_PLATFORM_DIR})
