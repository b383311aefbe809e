# Install rules: vnl, vnlc and vnldata in bin/, the public runtime headers (video.h,
# files.h, io.h) in include/vnl/, the runtime library in lib/, and the CMake
# package (vnl_add_program) in lib/cmake/vnl/. vnlc finds everything relative
# to its own location, so the tree works wherever it is installed.
set(_vnl_top ${PROJECT_SOURCE_DIR})
set(_vnl_installed_programs vnl vnlc vnldata)
install(TARGETS ${_vnl_installed_programs} RUNTIME DESTINATION bin)
install(TARGETS vnlrt ARCHIVE DESTINATION lib)
# `cmake --build DIR --target tools` builds what `cmake --install DIR` copies
# (scripts/rental.sh does), without the tests and benchmarks.
add_custom_target(tools DEPENDS ${_vnl_installed_programs} vnlrt)
install(FILES ${_vnl_top}/runtime/include/video.h ${_vnl_top}/runtime/include/files.h
        ${_vnl_top}/runtime/include/io.h DESTINATION include/vnl)
install(FILES ${_vnl_top}/cmake/VnlProgram.cmake DESTINATION lib/cmake/vnl)
string(REPLACE " " ";" VNL_TERMINAL_LIBRARIES_LIST "${VNL_TERMINAL_LIBRARIES} ${VNL_DATABASE_LIBRARIES}")
set(VNL_SANITIZE_FLAGS_LIST "${VNL_SERVER_BACKEND_LINK_OPTION}")
if(VNL_SANITIZE)
  list(APPEND VNL_SANITIZE_FLAGS_LIST "-fsanitize=address,undefined")
endif()
configure_file(${_vnl_top}/cmake/vnlConfig.cmake.in
               ${PROJECT_BINARY_DIR}/cmake/vnlConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vnlConfig.cmake DESTINATION lib/cmake/vnl)
# Manual pages of the installed commands.
install(FILES ${_vnl_top}/docs/man/vnl.1 ${_vnl_top}/docs/man/vnlc.1 ${_vnl_top}/docs/man/vnldata.1
        DESTINATION share/man/man1)
