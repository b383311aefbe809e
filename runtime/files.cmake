# The files module: record files, misc.dat, the B-tree index and the keyed
# record operations. Built as an OBJECT library that the runtime libraries
# (video.cmake) fold in.
add_library(vnlrt_files OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/files_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_btree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_keyed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_guard.cpp)
target_include_directories(vnlrt_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# Unit tests on real files in a temporary directory. The key prompts of
# select and createindex come from a key script (files_test_keys.cpp).
add_executable(files_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_test_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_btree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_keyed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_random_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_guard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/files_layout.c)
target_link_libraries(files_test PRIVATE vnlrt_files GTest::gtest_main)
# A damaged index must stop, never hang: a hanging case fails after 300 s.
gtest_discover_tests(files_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)

# The key prompts with the real field editor and the scripted keyboard of
# vnlrt_scripted. video.cmake defines that library after this fragment, so
# the test is added once the directory has been read.
set(VNL_FILES_DIR ${CMAKE_CURRENT_LIST_DIR})
function(vnl_files_prompt_test)
  if(TARGET vnlrt_scripted)
    add_executable(files_prompt_test
      ${VNL_FILES_DIR}/tests/files_test_support.cpp
      ${VNL_FILES_DIR}/tests/files_prompt_test.cpp)
    target_link_libraries(files_prompt_test PRIVATE vnlrt_scripted GTest::gtest_main)
    gtest_discover_tests(files_prompt_test DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
cmake_language(DEFER CALL vnl_files_prompt_test)
