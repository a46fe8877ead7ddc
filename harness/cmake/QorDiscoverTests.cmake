# qor_discover_tests(<target> [WORKING_DIRECTORY <dir>] [TEST_PREFIX <prefix>]
#                    [LABELS <label>...] [TIMEOUT <seconds>] [EXTRA_ARGS <arg>...])
#
# Registers every test of a harness test program as a CTest test of its own. After
# <target> is built, a post-build step lists its tests (--experimental --format json
# --list) and writes a CTest file with one add_test per listed name, running
# `<program> <EXTRA_ARGS> --exact <name>` from WORKING_DIRECTORY (default: the current
# binary directory). The CTest name is <prefix><name>, the prefix "<target>." unless
# given. Each test gets the LABELS given and its own tags as labels, and the TIMEOUT
# given (CTest's own default limit otherwise). The list thus always follows the
# program, never a hand-kept list. A test marked exclusive gets RUN_SERIAL.
#
# Each test runs through QorRunToCompletion.sh, which proves that the run finished: a
# test that ends the process where the harness cannot see it (_exit, exec, a crash on
# a thread of its own) fails whatever the status. A test that the run reports as
# ignored (`.ignore`, `.no_run`, or harness::skip() at run time) ends with the status
# CTest reads as a skip (SKIP_RETURN_CODE), never by a text in its output.
#
# qor_add_test_run(<name> <target> [WORKING_DIRECTORY <dir>] [LABELS <label>...]
#                  [TIMEOUT <seconds>] [ARGS <arg>...])
#
# Registers one CTest test that runs the whole program <target> (with ARGS), its end
# proven the same way.

function(qor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TEST_PREFIX;TIMEOUT"
                        "LABELS;EXTRA_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # An empty TEST_PREFIX is a choice too: only an absent one takes the default.
  if(NOT DEFINED arg_TEST_PREFIX AND NOT "TEST_PREFIX" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(arg_TEST_PREFIX "${target}.")
  endif()

  # Resolved here, not at include time: the function is called from other directories.
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QorDiscoverTestsScript.cmake")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(include_file "${base}_include.cmake")
  set(tests_file "${base}_tests.cmake")
  # A list cannot travel through -D as it is; join it with a separator that no
  # argument contains and split it again in the script.
  string(ASCII 31 separator)
  string(REPLACE ";" "${separator}" extra_args "${arg_EXTRA_ARGS}")
  string(REPLACE ";" "${separator}" labels "${arg_LABELS}")

  _qor_skip_status(skip_status)
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}"
            "-DTEST_TARGET=${target}"
            "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            "-DTEST_WORKING_DIR=${arg_WORKING_DIRECTORY}"
            "-DTEST_EXTRA_ARGS=${extra_args}"
            "-DTEST_PREFIX=${arg_TEST_PREFIX}"
            "-DTEST_LABELS=${labels}"
            "-DTEST_TIMEOUT=${arg_TIMEOUT}"
            "-DTEST_SKIP_STATUS=${skip_status}"
            "-DCTEST_FILE=${tests_file}"
            -P "${script}"
    COMMENT "Listing the tests of ${target} for CTest"
    VERBATIM)

  # Until the program is built its tests are unknown: one placeholder test fails and
  # says why, instead of CTest's bare "could not find executable".
  set(placeholder "${arg_TEST_PREFIX}NOT_BUILT")
  set(explain "${base}_not_built.cmake")
  file(WRITE "${explain}"
    "message(FATAL_ERROR \"${target} has not been built, so its tests are not listed yet: \"\n"
    "  \"build it (cmake --build ${CMAKE_BINARY_DIR} --target ${target}, or the whole \"\n"
    "  \"build) and run CTest again.\")\n")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test([==[${placeholder}]==] \"${CMAKE_COMMAND}\" -P \"${explain}\")\n"
    "  set_tests_properties([==[${placeholder}]==] PROPERTIES LABELS [==[${arg_LABELS}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The status a run whose tests were all ignored or skipped ends with when asked, which
# CTest reads as a skip; both registrations ask for it.
function(_qor_skip_status out)
  set(${out} 77 PARENT_SCOPE)
endfunction()

function(qor_add_test_run name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY;TIMEOUT" "LABELS;ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_add_test_run: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  _qor_skip_status(skip_status)
  string(MAKE_C_IDENTIFIER "${name}" marker)
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}_runs")
  add_test(NAME ${name}
           COMMAND /bin/sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QorRunToCompletion.sh"
                   "${CMAKE_CURRENT_BINARY_DIR}/${target}_runs/${marker}" ${skip_status}
                   $<TARGET_FILE:${target}> ${arg_ARGS}
           WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${skip_status})
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
  if(arg_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()
