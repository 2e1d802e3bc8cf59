# fingerprint_testkit_add_fuzz_target(name SOURCES src... [LIBRARIES lib...]
#                                     [DEFINITIONS def...] [CORPUS dir] [RUNS n])
#
# Builds a fuzz target (a source that defines LLVMFuzzerTestOneInput, e.g. with
# FINGERPRINT_TESTKIT_FUZZ_TARGET) twice:
#   <name>_replay  with the kit's fuzz main, any compiler: runs the corpus given on its command
#                  line, then -runs=N inputs edited from it;
#   <name>         the libFuzzer binary, when the compiler is clang and
#                  FINGERPRINT_TESTKIT_LIBFUZZER is on.
# With CORPUS and testing enabled, the test <name>_fuzz runs <name>_replay over the corpus and
# RUNS (1000 unless given) edited inputs.

option(FINGERPRINT_TESTKIT_LIBFUZZER "Build fuzz targets as libFuzzer binaries too (clang)" OFF)

function(fingerprint_testkit_add_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS;RUNS" "SOURCES;LIBRARIES;DEFINITIONS")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "fingerprint_testkit_add_fuzz_target(${name}): no SOURCES")
    endif()
    add_executable(${name}_replay ${arg_SOURCES})
    target_link_libraries(${name}_replay PRIVATE
        FingerprintNdk::testkit FingerprintNdk::testkit_fuzz_main ${arg_LIBRARIES})
    target_compile_definitions(${name}_replay PRIVATE ${arg_DEFINITIONS})
    if(FINGERPRINT_TESTKIT_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_executable(${name} ${arg_SOURCES})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name} PRIVATE FingerprintNdk::testkit ${arg_LIBRARIES})
        target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_CORPUS)
        if(NOT arg_RUNS)
            set(arg_RUNS 1000)
        endif()
        add_test(NAME ${name}_fuzz
                 COMMAND ${name}_replay -runs=${arg_RUNS} -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
                         ${arg_CORPUS})
    endif()
endfunction()
