# vnl_discover_suites(<target> [LABELS <label>...] [TIMEOUT <seconds>])
#
# One CTest test per GoogleTest suite of <target> (named after the suite,
# run as --gtest_filter=<suite>.*), listed after every build of the target
# as gtest_discover_tests lists its cases. For test programs whose cases
# need no process of their own (no death test, no state left behind): a
# suite then pays for one start of the program instead of one per case.
#
# The same file, run with cmake -P, does the listing after the build.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(tests "")
  foreach(line IN LISTS lines)
    # A suite line is "Suite." or "Prefix/Suite.  # TypeParam = ..."; cases
    # are indented below it.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND tests
        "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABELS}]==] TIMEOUT ${TIMEOUT}"
        " WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    endif()
  endforeach()
  file(WRITE "${OUT}" "${tests}")
  return()
endif()

set(VNL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vnl_discover_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 1500)
  endif()
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${suites}
      -D LABELS=${arg_LABELS} -D TIMEOUT=${arg_TIMEOUT} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
      -P ${VNL_SUITES_SCRIPT}
    VERBATIM)
  # Until the first build there is no list: a test that says so stands in.
  file(WRITE "${include}"
    "if(EXISTS [==[${suites}]==])\n"
    "  include([==[${suites}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
