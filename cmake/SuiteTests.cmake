# Writes one CTest test per test suite of a gtest program; pellor_module
# runs it when the program has been built.
#
# A test process of the sanitizer builds pays some tenths of a second before
# and after its tests: mapping and poisoning the tens of megabytes of
# instrumented globals, and the leak checker's scan of them at exit. One
# process per suite pays that a few hundred times per run instead of once
# per test, some fourteen hundred times; the suites still run side by side.
#
# Expects PROGRAM, OUTPUT, TARGET, LABEL, TIMEOUT and WORKING_DIRECTORY; the
# suites' names end up in <TARGET>_TESTS for include files read after it.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # A suite's line: its name and a dot, perhaps a comment naming its type
  # parameter; a test's line is indented; gmock_main's greeting has no dot.
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(content "# Written by cmake/SuiteTests.cmake from ${PROGRAM} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT}\n"
    "  WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endforeach()
string(APPEND content "set(${TARGET}_TESTS")
foreach(suite IN LISTS suites)
  string(APPEND content " [==[${suite}]==]")
endforeach()
string(APPEND content ")\n")
file(WRITE "${OUTPUT}" "${content}")
