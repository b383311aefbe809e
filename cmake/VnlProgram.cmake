# vnl_add_program(<name> <source.vnl>)
#
# Adds the executable <name> built from the vnl description <source.vnl>:
# vnlc translates the description into C that the C compiler accepts (in the
# build directory, never beside the source), and the program is compiled and
# linked with the runtime library like any other C target.
#
# Works in the vnl build tree (targets vnlc and vnlrt) and from an installed
# tree through find_package(vnl) (vnl::vnlc and vnl::vnlrt).
function(vnl_add_program name source)
  get_filename_component(_src "${source}" ABSOLUTE)
  set(_c "${CMAKE_CURRENT_BINARY_DIR}/${name}.vnl.c")
  if(TARGET vnlc)
    set(_vnlc "$<TARGET_FILE:vnlc>")
    set(_tools vnlc)
    if(TARGET vnl)
      list(APPEND _tools vnl)
    endif()
    set(_runtime vnlrt)
    set(_includes "${VNL_RUNTIME_INCLUDE_DIR}")
  elseif(TARGET vnl::vnlrt)
    set(_vnlc "${VNL_VNLC_EXECUTABLE}")
    set(_tools "${VNL_VNLC_EXECUTABLE}")
    set(_runtime vnl::vnlrt)
    set(_includes "")
  else()
    message(FATAL_ERROR "vnl_add_program: neither the vnl build tree nor find_package(vnl) is available")
  endif()
  add_custom_command(
    OUTPUT "${_c}"
    COMMAND "${_vnlc}" -E "${_src}" -o "${_c}"
    DEPENDS "${_src}" ${_tools}
    COMMENT "Translating ${source} for ${name}"
    VERBATIM)
  add_executable(${name} "${_c}")
  target_include_directories(${name} PRIVATE ${_includes})
  target_link_libraries(${name} PRIVATE ${_runtime})
  # The generated text is fixed: `long r;` of main is unused in programs
  # without tables, and blank records and menu tables are flat initialiser
  # lists (valid C that -Wall would comment on).
  # Integers wrap at their width, as the language defines them.
  target_compile_options(${name} PRIVATE -fwrapv -Wno-unused-variable -Wno-missing-braces)
endfunction()
