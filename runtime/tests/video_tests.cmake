# Tests of the screen module. Unit tests run on the scripted layer
# (vnlrt_scripted); the key decoding test runs real ncurses on a pipe; the
# end-to-end test runs video_demo in a real pseudo-terminal under tmux.
set(_vnl_video_tests ${CMAKE_CURRENT_LIST_DIR})

add_executable(video_test
  ${_vnl_video_tests}/video_screen_test.cpp
  ${_vnl_video_tests}/video_editors_test.cpp)
target_link_libraries(video_test PRIVATE vnlrt_scripted GTest::gtest_main)
gtest_discover_tests(video_test DISCOVERY_TIMEOUT 30)

add_executable(video_ui_test
  ${_vnl_video_tests}/video_menu_test.cpp
  ${_vnl_video_tests}/video_scrolledit_test.cpp)
target_link_libraries(video_ui_test PRIVATE vnlrt_scripted GTest::gtest_main)
gtest_discover_tests(video_ui_test DISCOVERY_TIMEOUT 30)

# Key decoding through real ncurses and terminfo (the product's layer).
add_executable(video_keys_test ${_vnl_video_tests}/video_keys_test.cpp)
target_link_libraries(video_keys_test PRIVATE vnlrt GTest::gtest_main)
gtest_discover_tests(video_keys_test DISCOVERY_TIMEOUT 30)

# video_demo: a C program on the product library, run under tmux.
add_executable(video_demo ${_vnl_video_tests}/video_demo.c)
target_link_libraries(video_demo PRIVATE vnlrt)
set_target_properties(video_demo PROPERTIES LINKER_LANGUAGE CXX)
# vnl_tmux is defined later, in tests/support.
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/support/CMakeLists.txt)
  add_executable(video_e2e_test ${_vnl_video_tests}/video_e2e_test.cpp)
  target_link_libraries(video_e2e_test PRIVATE vnl_tmux GTest::gtest_main)
  target_compile_definitions(video_e2e_test PRIVATE VIDEO_DEMO_PATH="$<TARGET_FILE:video_demo>")
  add_dependencies(video_e2e_test video_demo)
  gtest_discover_tests(video_e2e_test DISCOVERY_TIMEOUT 30)
endif()
