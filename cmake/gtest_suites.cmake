# Run after a test program is built (cmake -P): lists its cases and writes one CTest test per
# test suite, each running the suite's cases in one process. Under the sanitizers a process
# costs a second or so to start and end, which a per-case registration pays hundreds of times
# for cases that take a millisecond.
#   PROGRAM   the test program          LAUNCHER  ;-list the program runs through (may be empty)
#   OUT       the CTest file to write   PROPERTIES ;-list of test properties (name value ...)
execute_process(COMMAND ${LAUNCHER} "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite's line is flush left and ends with a dot, before any "  # TypeParam = ..." remark.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script "add_test([==[${suite}]==]")
    foreach(part IN LISTS LAUNCHER)
      string(APPEND script " [==[${part}]==]")
    endforeach()
    string(APPEND script " [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
    if(PROPERTIES)
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES")
      foreach(part IN LISTS PROPERTIES)
        string(APPEND script " [==[${part}]==]")
      endforeach()
      string(APPEND script ")\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
