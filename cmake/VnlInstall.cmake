# Install rules: vnl and vnlc in bin/, the runtime headers in include/vnl/
# (io.h in include/vnl/compat/), the runtime library in lib/, and the CMake
# package (vnl_add_program) in lib/cmake/vnl/. vnlc finds everything relative
# to its own location, so the tree works wherever it is installed.
set(_vnl_top ${PROJECT_SOURCE_DIR})
install(TARGETS vnlc RUNTIME DESTINATION bin)
if(TARGET vnl)
  install(TARGETS vnl RUNTIME DESTINATION bin)
endif()
if(TARGET vnlrt)
  install(TARGETS vnlrt ARCHIVE DESTINATION lib)
endif()
install(FILES ${_vnl_top}/runtime/video.h ${_vnl_top}/runtime/files.h
        DESTINATION include/vnl OPTIONAL)
install(FILES ${_vnl_top}/runtime/compat/io.h DESTINATION include/vnl/compat)
install(FILES ${_vnl_top}/cmake/VnlProgram.cmake DESTINATION lib/cmake/vnl)
string(REPLACE " " ";" VNL_TERMINAL_LIBRARIES_LIST "${VNL_TERMINAL_LIBRARIES}")
set(VNL_SANITIZE_FLAGS_LIST "")
if(VNL_SANITIZE)
  set(VNL_SANITIZE_FLAGS_LIST "-fsanitize=address,undefined")
endif()
configure_file(${_vnl_top}/cmake/vnlConfig.cmake.in
               ${PROJECT_BINARY_DIR}/cmake/vnlConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vnlConfig.cmake DESTINATION lib/cmake/vnl)
