# Passes when a fuzz runner ends on a finding: it must not exit cleanly, and must name the input.
# cmake -DRUNNER=path "-DARGS=a;b" -P expect_finding.cmake
execute_process(COMMAND ${RUNNER} ${ARGS} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(REGEX MATCH "the process ends on input [^\n]*" finding "${err}")
if(result STREQUAL "0" OR NOT finding)
    message(FATAL_ERROR "the fuzz runner found nothing (result ${result}):\n${out}${err}")
endif()
message(STATUS "found: ${finding} (${result})")
