# The statement compiler (included from generator/CMakeLists.txt): its
# sources join the translator library, its tests run the real vnl.
list(APPEND VNL_GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/expr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_labels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_screen.cpp
)

# Golden tests of the statement compiler on the golden harness of
# tests/tests.cmake; the compile test also needs vnlc.
if(BUILD_TESTING)
  add_executable(vnl_statements_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/statements_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/statements_control_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/statements_record_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/statements_screen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/statements_compile_test.cpp
  )
  target_link_libraries(vnl_statements_tests PRIVATE vnl_golden GTest::gtest_main)
  target_compile_definitions(vnl_statements_tests PRIVATE
    VNLC_EXE="$<TARGET_FILE:vnlc>"
    RENTAL_VNL="${PROJECT_SOURCE_DIR}/examples/rental/rental.vnl")
  add_dependencies(vnl_statements_tests vnl vnlc)
  gtest_discover_tests(vnl_statements_tests DISCOVERY_TIMEOUT 60)
endif()
