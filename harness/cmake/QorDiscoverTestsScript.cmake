# The post-build step of qor_discover_tests: lists the tests of TEST_EXECUTABLE and
# writes CTEST_FILE with one add_test per test.

foreach(var TEST_TARGET TEST_EXECUTABLE TEST_WORKING_DIR TEST_SKIP_STATUS CTEST_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QorDiscoverTestsScript: ${var} is not set")
  endif()
endforeach()
string(ASCII 31 separator)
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
if(TEST_TIMEOUT)
  string(APPEND properties " TIMEOUT ${TEST_TIMEOUT}")
endif()

# The list for machines: a JSON object per test, with its name, its tags, which become
# labels of its own beside the LABELS given (ctest -L slow), and whether it must run alone.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --experimental --format json --list
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR
    "Listing the tests of ${TEST_TARGET} failed (status ${status}):\n"
    "  ${TEST_EXECUTABLE} --experimental --format json --list\n${output}${errors}")
endif()

# A semicolon stands only inside a JSON string, where its escape reads the same and
# does not split the lines as a CMake list.
string(REPLACE ";" "\\u003b" output "${output}")
string(REPLACE "\n" ";" lines "${output}")

set(content "# Generated from the list of `${TEST_TARGET}`; do not edit.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(JSON event ERROR_VARIABLE not_json GET "${line}" event)
  if(not_json OR NOT event STREQUAL "listed")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  set(test_labels ${labels})
  string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${line}" tags)
  if(NOT no_tags AND tag_count GREATER 0)
    math(EXPR last "${tag_count} - 1")
    foreach(i RANGE ${last})
      string(JSON tag GET "${line}" tags ${i})
      list(APPEND test_labels "${tag}")
    endforeach()
    list(REMOVE_DUPLICATES test_labels)
  endif()
  set(arguments "")
  foreach(arg IN LISTS extra_args)
    string(APPEND arguments " [==[${arg}]==]")
  endforeach()
  # The marker of each test where whoever looks after a time limit's kill finds it.
  string(MAKE_C_IDENTIFIER "${name}" marker)
  set(marker "${markers}/${count}.${marker}")
  set(test_properties "${properties}")
  if(test_labels)
    string(APPEND test_properties " LABELS [==[${test_labels}]==]")
  endif()
  # A test that must run alone in its program runs alone among the CTest tests too.
  string(JSON exclusive ERROR_VARIABLE no_exclusive GET "${line}" exclusive)
  if(NOT no_exclusive AND exclusive)
    string(APPEND test_properties " RUN_SERIAL ON")
  endif()
  string(APPEND content
    "add_test([==[${TEST_PREFIX}${name}]==] /bin/sh [==[${runner}]==] [==[${marker}]==] ${skip_status} "
    "[==[${TEST_EXECUTABLE}]==]${arguments} --exact [==[${name}]==])\n"
    "set_tests_properties([==[${TEST_PREFIX}${name}]==] PROPERTIES${test_properties})\n")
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
