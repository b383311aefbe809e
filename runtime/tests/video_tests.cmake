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
