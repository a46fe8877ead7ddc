# qor_add_script_cases(): one CTest test per case of a test script, the cases asked of
# the script itself at configure time, so that a case written in the script is a test
# without a list to edit anywhere else.
#
#   qor_add_script_cases(PREFIX vesk_e2e
#     LIST_COMMAND bash e2e.sh --list            # prints one case name per line
#     RUN_COMMAND  bash e2e.sh $<TARGET_FILE:vesk> # the case name is appended
#     LABELS e2e TIMEOUT 120 [WORKING_DIRECTORY dir] [DEPENDS_ON file...] [NEEDS target...])
#
# Each test is named <PREFIX>.<case>. The script (and any DEPENDS_ON file) is watched:
# editing it reconfigures, so a new case is registered by the next build. A listing
# that fails, or that names no case, stops the configuration.
#
# A case runs only once the targets it needs are built: those named by $<TARGET_FILE:...>
# in RUN_COMMAND and those given as NEEDS. Until then each of its tests fails and names
# the targets to build, as a test program's NOT_BUILT placeholder does. The tests are
# therefore written to a CTest include file: set their properties here, not with
# set_tests_properties().
function(qor_add_script_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;TIMEOUT;WORKING_DIRECTORY"
                        "LIST_COMMAND;RUN_COMMAND;LABELS;DEPENDS_ON;NEEDS")
  if(NOT arg_PREFIX OR NOT arg_LIST_COMMAND OR NOT arg_RUN_COMMAND)
    message(FATAL_ERROR "qor_add_script_cases: PREFIX, LIST_COMMAND and RUN_COMMAND are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): unknown arguments: "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(file IN LISTS arg_LIST_COMMAND arg_DEPENDS_ON)
    if(IS_ABSOLUTE "${file}" AND EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  list(JOIN arg_LIST_COMMAND " " lister)
  execute_process(COMMAND ${arg_LIST_COMMAND}
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): `${lister}` failed "
                        "(${status}): ${errors}")
  endif()

  _qor_script_cases_needs("${arg_RUN_COMMAND}" "${arg_NEEDS}" "${arg_PREFIX}" built explain)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${arg_PREFIX}")
  set(properties "")
  if(arg_LABELS)
    string(APPEND properties " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  if(arg_WORKING_DIRECTORY)
    string(APPEND properties " WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]")
  endif()

  set(run_command "")
  foreach(word IN LISTS arg_RUN_COMMAND)
    string(APPEND run_command " [==[${word}]==]")
  endforeach()
  set(tests "")
  set(placeholders "")
  set(count 0)
  string(REPLACE "\n" ";" cases "${listing}")
  foreach(case IN LISTS cases)
    string(STRIP "${case}" case)
    if(case STREQUAL "")
      continue()
    endif()
    if(NOT case MATCHES "^[A-Za-z0-9_.-]+$")
      message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): not a case name: '${case}'")
    endif()
    set(name "[==[${arg_PREFIX}.${case}]==]")
    set(set_properties "")
    if(properties)
      set(set_properties "  set_tests_properties(${name} PROPERTIES${properties})\n")
    endif()
    string(APPEND tests "  add_test(${name}${run_command} [==[${case}]==])\n${set_properties}")
    string(APPEND placeholders
      "  add_test(${name} [==[${CMAKE_COMMAND}]==] -P [==[${base}_not_built.cmake]==])\n"
      "${set_properties}")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "qor_add_script_cases(${arg_PREFIX}): `${lister}` names no case")
  endif()

  file(GENERATE OUTPUT "${base}_not_built.cmake" CONTENT "${explain}")
  # CTest reads this file with no policy set: the condition holds no boolean constant.
  set(include "# The cases of `${lister}`; written by qor_add_script_cases().\n")
  if(built)
    string(APPEND include "if(${built})\n${tests}else()\n${placeholders}endif()\n")
  else()
    string(APPEND include "${tests}")
  endif()
  file(GENERATE OUTPUT "${base}_cases.cmake" CONTENT "${include}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_cases.cmake")
endfunction()

# The targets a case needs built (named by $<TARGET_FILE:...> in the run command, and
# `needs`): into `out_built` the CTest condition that holds once they all are, into
# `out_explain` a CTest script that fails and names those still missing.
function(_qor_script_cases_needs run_command needs prefix out_built out_explain)
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" named "${run_command}")
  list(TRANSFORM named REPLACE "^\\$<TARGET_FILE:(.+)>$" "\\1")
  set(needs ${named} ${needs})
  list(REMOVE_DUPLICATES needs)
  set(built "")
  set(explain "set(missing \"\")\n")
  foreach(target IN LISTS needs)
    list(APPEND built "EXISTS [==[$<TARGET_FILE:${target}>]==]")
    string(APPEND explain "if(NOT EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
                          "  list(APPEND missing ${target})\n"
                          "endif()\n")
  endforeach()
  string(APPEND explain
    "list(JOIN missing \", \" names)\n"
    "list(JOIN missing \" \" targets)\n"
    "list(LENGTH missing count)\n"
    "set(have \"has\")\nset(them \"it\")\n"
    "if(count GREATER 1)\n  set(have \"have\")\n  set(them \"them\")\nendif()\n"
    "message(FATAL_ERROR \"\${names} \${have} not been built, so the tests ${prefix}.* \"\n"
    "  \"cannot run: build \${them} (cmake --build ${CMAKE_BINARY_DIR} --target \${targets}, \"\n"
    "  \"or the whole build) and run CTest again.\")\n")
  list(JOIN built " AND " built)
  set(${out_built} "${built}" PARENT_SCOPE)
  set(${out_explain} "${explain}" PARENT_SCOPE)
endfunction()
