# End-to-end tests of vnlc and of the rental program. They run the real
# programs: rental in tmux (a real terminal emulator), vnlc on real files.
if(TARGET vnlc AND TARGET vnl)
  add_executable(e2e_vnlc_test ${CMAKE_CURRENT_LIST_DIR}/e2e_vnlc_test.cpp)
  target_link_libraries(e2e_vnlc_test PRIVATE vnl_tmux GTest::gtest_main)
  target_compile_definitions(e2e_vnlc_test PRIVATE
    VNLC_EXE="$<TARGET_FILE:vnlc>"
    VNL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VNL_BUILD_DIR="${PROJECT_BINARY_DIR}"
    VNL_BUILD_TYPE="${CMAKE_BUILD_TYPE}"
    VNL_SANITIZE_BUILD=$<BOOL:${VNL_SANITIZE}>)
  add_dependencies(e2e_vnlc_test vnl)
  if(TARGET vnlrt)
    add_dependencies(e2e_vnlc_test vnlrt)
  endif()
  # Installs and builds in temporary directories; may take a while.
  gtest_discover_tests(e2e_vnlc_test PROPERTIES TIMEOUT 600)
endif()

if(TARGET rental AND TARGET vnl_tmux)
  add_executable(e2e_rental_test
    ${CMAKE_CURRENT_LIST_DIR}/e2e_rental_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_rental_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_rental_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_rental.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_datafiles.cpp)
  target_include_directories(e2e_rental_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(e2e_rental_test PRIVATE vnl_tmux GTest::gtest_main)
  target_compile_definitions(e2e_rental_test PRIVATE RENTAL_EXE="$<TARGET_FILE:rental>")
  add_dependencies(e2e_rental_test rental)
  gtest_discover_tests(e2e_rental_test PROPERTIES TIMEOUT 300)
endif()

# The data-file checker itself, on hand-made files.
if(TARGET vnl_tmux)
  add_executable(e2e_datafiles_test
    ${CMAKE_CURRENT_LIST_DIR}/e2e_datafiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_datafiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_rental.cpp)
  target_include_directories(e2e_datafiles_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(e2e_datafiles_test PRIVATE vnl_tmux GTest::gtest_main)
  target_compile_definitions(e2e_datafiles_test PRIVATE RENTAL_EXE="rental")
  gtest_discover_tests(e2e_datafiles_test)
endif()

# Signals at random moments of file operations: signal_workload works on its
# files in a pseudo-terminal, the test kills it again and again and checks
# the files with the data-file checker.
if(TARGET vnlrt)
  add_executable(signal_workload ${CMAKE_CURRENT_LIST_DIR}/signal_workload.c)
  target_link_libraries(signal_workload PRIVATE vnlrt)
  set_target_properties(signal_workload PROPERTIES LINKER_LANGUAGE CXX)
  add_executable(e2e_signal_test
    ${CMAKE_CURRENT_LIST_DIR}/e2e_signal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_datafiles.cpp)
  target_include_directories(e2e_signal_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(e2e_signal_test PRIVATE GTest::gtest_main util)
  target_compile_definitions(e2e_signal_test PRIVATE WORKLOAD_EXE="$<TARGET_FILE:signal_workload>")
  add_dependencies(e2e_signal_test signal_workload)
  gtest_discover_tests(e2e_signal_test PROPERTIES TIMEOUT 120)
endif()
