# vnlrt_compat: what generated C expects of its platform beyond the C library:
# the <io.h> it includes (compat/io.h) and the start-up of a generated main
# (the data-directory lock). Linked into vnlrt.
add_library(vnlrt_compat OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/compat/program_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compat/datadir_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compat/open_mode.cpp)
target_include_directories(vnlrt_compat PUBLIC ${CMAKE_CURRENT_LIST_DIR}/compat)

add_executable(vnlrt_compat_test ${CMAKE_CURRENT_LIST_DIR}/compat/tests/datadir_lock_test.cpp)
target_link_libraries(vnlrt_compat_test PRIVATE vnlrt_compat GTest::gtest_main)
gtest_discover_tests(vnlrt_compat_test)

# open() of generated C, called from a C file that includes <io.h> as
# generated text does.
add_executable(open_mode_test
  ${CMAKE_CURRENT_LIST_DIR}/compat/tests/open_mode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compat/tests/open_mode_probe.c)
target_link_libraries(open_mode_test PRIVATE vnlrt_compat GTest::gtest_main)
gtest_discover_tests(open_mode_test)

# The runtime libraries carry these objects, so generated programs link them
# with nothing more than the library.
foreach(_vnl_lib vnlrt vnlrt_scripted)
  if(TARGET ${_vnl_lib})
    target_sources(${_vnl_lib} PRIVATE $<TARGET_OBJECTS:vnlrt_compat>)
  endif()
endforeach()
