# qor_add_script_cases(): one CTest test per case of a test script, the cases asked of
# the script itself at configure time, so that a case written in the script is a test
# without a list to edit anywhere else.
#
#   qor_add_script_cases(PREFIX vesk_e2e
#     LIST_COMMAND bash e2e.sh --list            # prints one case name per line
#     RUN_COMMAND  bash e2e.sh $<TARGET_FILE:vesk> # the case name is appended
#     LABELS e2e TIMEOUT 120 [WORKING_DIRECTORY dir] [DEPENDS_ON file...])
#
# Each test is named <PREFIX>.<case>. The script (and any DEPENDS_ON file) is watched:
# editing it reconfigures, so a new case is registered by the next build. A listing
# that fails, or that names no case, stops the configuration.
function(qor_add_script_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TIMEOUT;WORKING_DIRECTORY"
                        "LIST_COMMAND;RUN_COMMAND;LABELS;DEPENDS_ON")
  if(NOT arg_PREFIX OR NOT arg_LIST_COMMAND OR NOT arg_RUN_COMMAND)
    message(FATAL_ERROR "qor_add_script_cases: PREFIX, LIST_COMMAND and RUN_COMMAND are required")
  endif()
  foreach(file IN LISTS arg_LIST_COMMAND arg_DEPENDS_ON)
    if(IS_ABSOLUTE "${file}" AND EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${arg_LIST_COMMAND}
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): `${arg_LIST_COMMAND}` failed "
                        "(${status}): ${errors}")
  endif()
  string(REPLACE "\n" ";" cases "${listing}")
  set(count 0)
  foreach(case IN LISTS cases)
    string(STRIP "${case}" case)
    if(case STREQUAL "")
      continue()
    endif()
    if(NOT case MATCHES "^[A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): not a case name: '${case}'")
    endif()
    set(name ${arg_PREFIX}.${case})
    if(arg_WORKING_DIRECTORY)
      add_test(NAME ${name} COMMAND ${arg_RUN_COMMAND} ${case}
               WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    else()
      add_test(NAME ${name} COMMAND ${arg_RUN_COMMAND} ${case})
    endif()
    if(arg_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(arg_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): `${arg_LIST_COMMAND}` names no case")
  endif()
endfunction()
