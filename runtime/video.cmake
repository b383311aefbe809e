# The screen module: the cell grid and its operations, field editors, menus
# and the list editor (OBJECT library vnlrt_video), and the two platform
# layers it runs on, chosen at link time:
#   vnlrt          - files + video + ncurses terminal layer: the product;
#   vnlrt_scripted - files + video + scripted layer (keys from a script,
#                    the grid inspected directly): for tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)

add_library(vnlrt_video OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/video_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_editors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_scrolledit.cpp)
target_include_directories(vnlrt_video PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_library(vnlrt_term OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/platform_term.cpp
  ${CMAKE_CURRENT_LIST_DIR}/term_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_link_libraries(vnlrt_term PUBLIC PkgConfig::NCURSESW)

add_library(vnlrt_script OBJECT ${CMAKE_CURRENT_LIST_DIR}/platform_script.cpp)

set(_vnl_files_objects)
if(TARGET vnlrt_files)
  set(_vnl_files_objects $<TARGET_OBJECTS:vnlrt_files>)
endif()

add_library(vnlrt STATIC
  ${_vnl_files_objects}
  $<TARGET_OBJECTS:vnlrt_video>
  $<TARGET_OBJECTS:vnlrt_term>)
target_include_directories(vnlrt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vnlrt PUBLIC PkgConfig::NCURSESW)

add_library(vnlrt_scripted STATIC
  ${_vnl_files_objects}
  $<TARGET_OBJECTS:vnlrt_video>
  $<TARGET_OBJECTS:vnlrt_script>)
target_include_directories(vnlrt_scripted PUBLIC ${CMAKE_CURRENT_LIST_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/tests/video_tests.cmake OPTIONAL)

# The product library exports no name of the C, math or terminal libraries.
if(BUILD_TESTING)
  add_test(NAME RuntimeLibrary.ExportsNoSystemName
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/exported_names.sh $<TARGET_FILE:vnlrt>)
endif()
