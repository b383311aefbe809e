# The statement compiler (included from generator/CMakeLists.txt): its
# sources join the translator library, its tests run the real vnl.
list(APPEND VNL_GEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/expr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_labels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stmt_screen.cpp
)
