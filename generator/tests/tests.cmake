# Tests of the generator (included from generator/CMakeLists.txt).
#
# vnl_golden: the harness of golden.h, for every test that runs the real
# vnl executable (also the statement compiler's tests).
add_library(vnl_golden STATIC ${CMAKE_CURRENT_LIST_DIR}/golden.cpp)
target_include_directories(vnl_golden PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vnl_golden PUBLIC VNL_EXE="$<TARGET_FILE:vnl>")
target_link_libraries(vnl_golden PUBLIC GTest::gtest)
add_dependencies(vnl_golden vnl)

add_executable(vnl_generator_tests
  ${CMAKE_CURRENT_LIST_DIR}/golden_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lexer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corpus_test.cpp
)
target_link_libraries(vnl_generator_tests PRIVATE vnl_golden vnlgen GTest::gtest_main)
target_compile_definitions(vnl_generator_tests PRIVATE
  VNL_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus")
gtest_discover_tests(vnl_generator_tests DISCOVERY_TIMEOUT 60)

# Record layout against the real build of generated programs (vnlc).
add_executable(vnl_layout_test ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp)
target_link_libraries(vnl_layout_test PRIVATE vnl_golden GTest::gtest_main)
target_compile_definitions(vnl_layout_test PRIVATE VNLC_EXE="$<TARGET_FILE:vnlc>")
add_dependencies(vnl_layout_test vnl vnlc)
gtest_discover_tests(vnl_layout_test DISCOVERY_TIMEOUT 60)
