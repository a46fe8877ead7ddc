# qor_discover_tests(<target> [WORKING_DIRECTORY <dir>] [TEST_PREFIX <prefix>]
#                    [EXTRA_ARGS <arg>...])
#
# Registers every test of a harness test program as a CTest test of its own. After
# <target> is built, a post-build step runs it with --list and writes a CTest file
# with one add_test per listed name, running `<program> <EXTRA_ARGS> --exact <name>`
# from WORKING_DIRECTORY (default: the current binary directory). The CTest name is
# <prefix><name>. The list thus always follows the program, never a hand-kept list.

function(qor_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TEST_PREFIX" "EXTRA_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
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

  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}"
            "-DTEST_TARGET=${target}"
            "-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            "-DTEST_WORKING_DIR=${arg_WORKING_DIRECTORY}"
            "-DTEST_EXTRA_ARGS=${extra_args}"
            "-DTEST_PREFIX=${arg_TEST_PREFIX}"
            "-DCTEST_FILE=${tests_file}"
            -P "${script}"
    COMMENT "Listing the tests of ${target} for CTest"
    VERBATIM)

  # Before the first build the list does not exist yet: a placeholder test says so.
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
