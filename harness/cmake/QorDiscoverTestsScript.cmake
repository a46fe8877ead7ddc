# The post-build step of qor_discover_tests: lists the tests of TEST_EXECUTABLE and
# writes CTEST_FILE with one add_test per test.

foreach(var TEST_TARGET TEST_EXECUTABLE TEST_WORKING_DIR TEST_SKIP_STATUS CTEST_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QorDiscoverTestsScript: ${var} is not set")
  endif()
endforeach()
string(ASCII 31 separator)
string(ASCII 30 semicolon)
string(REPLACE "${separator}" ";" extra_args "${TEST_EXTRA_ARGS}")
string(REPLACE "${separator}" ";" labels "${TEST_LABELS}")

# Each test runs through QorRunToCompletion.sh, which proves that the run finished (a
# marker the program removes as its last act, and its summary) and asks the program for
# the status CTest reads as a skip: a test that was ignored (statically, as no_run, or by
# skipping itself at run time) ran nothing. A skip is that status, never a text.
set(skip_status "${TEST_SKIP_STATUS}")
set(runner "${CMAKE_CURRENT_LIST_DIR}/QorRunToCompletion.sh")
get_filename_component(markers "${CTEST_FILE}" DIRECTORY)
set(markers "${markers}/${TEST_TARGET}_runs")
file(MAKE_DIRECTORY "${markers}")
set(properties " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")
string(APPEND properties " SKIP_RETURN_CODE ${skip_status}")
if(labels)
  string(APPEND properties " LABELS [==[${labels}]==]")
endif()
if(TEST_TIMEOUT)
  string(APPEND properties " TIMEOUT ${TEST_TIMEOUT}")
endif()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --list
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR
    "Listing the tests of ${TEST_TARGET} failed (status ${status}):\n"
    "  ${TEST_EXECUTABLE} --list\n${output}${errors}")
endif()

# Each listed test is a line "{name}: test". Semicolons would split the lines as a
# CMake list, so they travel as a placeholder until each name is written out.
string(REPLACE ";" "${semicolon}" output "${output}")
string(REPLACE "\n" ";" lines "${output}")

set(content "# Generated from `${TEST_TARGET} --list`; do not edit.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(.+): test$")
    continue()
  endif()
  string(REPLACE "${semicolon}" ";" name "${CMAKE_MATCH_1}")
  set(arguments "")
  foreach(arg IN LISTS extra_args)
    string(APPEND arguments " [==[${arg}]==]")
  endforeach()
  # The marker of each test where whoever looks after a time limit's kill finds it.
  string(MAKE_C_IDENTIFIER "${name}" marker)
  set(marker "${markers}/${count}.${marker}")
  string(APPEND content
    "add_test([==[${TEST_PREFIX}${name}]==] /bin/sh [==[${runner}]==] [==[${marker}]==] ${skip_status} "
    "[==[${TEST_EXECUTABLE}]==]${arguments} --exact [==[${name}]==])\n"
    "set_tests_properties([==[${TEST_PREFIX}${name}]==] PROPERTIES${properties})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  string(APPEND content "# ${TEST_TARGET} lists no tests.\n")
endif()

# Rewrite only on change, so that CTest files stay put across rebuilds.
if(EXISTS "${CTEST_FILE}")
  file(READ "${CTEST_FILE}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${CTEST_FILE}" "${content}")
