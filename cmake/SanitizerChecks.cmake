# One sanitizer check per build folder, each a preset of CMakePresets.json (`cmake --workflow --preset
# NAME` configures, builds and runs it; scripts/test.sh runs all three):
#   rtsan  clang 22, -fsanitize=realtime, processBlock and the app's MIDI path marked nonblocking
#   tsan   clang 14, -fsanitize=thread: the message, audio and MIDI threads at once
#   fuzz   clang 14, libFuzzer with AddressSanitizer and UBSan, for saved states and sound files
# Everything is compiled with the sanitizer's flags (cmake/SanitizerFlags.cmake, set before any
# target is made); only the shared code and the drivers below are built. Each check has control
# runs that must be caught, so a silent pass means something.
enable_testing()

if(MISTVALE_SANITIZER STREQUAL "realtime")
    add_executable(mistvale_realtime_check tests/sanitizers/realtime/RealtimeCheck.cpp)
    target_include_directories(mistvale_realtime_check PRIVATE tests/common)
    target_link_libraries(mistvale_realtime_check PRIVATE mistvale_app PkgConfig::SNDFILE)

    # A symbolizer turns the reports' addresses into function names (clang 22 comes without one).
    find_program(MISTVALE_SYMBOLIZER NAMES llvm-symbolizer-22 llvm-symbolizer llvm-symbolizer-14
                 PATHS /usr/lib/llvm-14/bin)
    set(symbolizer "RTSAN_SYMBOLIZER_PATH=${MISTVALE_SYMBOLIZER}")
    # Controls: a play head that allocates inside processBlock, a JACK transport that allocates
    # inside the app's live processor; each must be reported.
    add_test(NAME realtime_control_processor COMMAND mistvale_realtime_check --control)
    add_test(NAME realtime_control_app COMMAND mistvale_realtime_check --control-app)
    set_tests_properties(realtime_control_processor realtime_control_app PROPERTIES
        PASS_REGULAR_EXPRESSION "RealtimeSanitizer" ENVIRONMENT "${symbolizer}")
    # Every audio-thread scenario: an allocation, a free, a lock or a blocking call fails it; every
    # distinct one is reported rather than only the first.
    add_test(NAME realtime_check COMMAND mistvale_realtime_check)
    set_tests_properties(realtime_check PROPERTIES
        FAIL_REGULAR_EXPRESSION "RealtimeSanitizer"
        ENVIRONMENT "${symbolizer};RTSAN_OPTIONS=halt_on_error=false:suppress_equal_stacks=true")
    set_tests_properties(realtime_control_processor realtime_control_app realtime_check PROPERTIES
        LABELS sanitizer TIMEOUT 1800)
elseif(MISTVALE_SANITIZER STREQUAL "fuzz")
    add_executable(mistvale_state_fuzzer tests/fuzz/StateFuzzer.cpp)
    target_include_directories(mistvale_state_fuzzer PRIVATE tests/common)
    target_link_libraries(mistvale_state_fuzzer PRIVATE mistvale_shared_code)
    target_link_options(mistvale_state_fuzzer PRIVATE -fsanitize=fuzzer)

    # Sound files through the tools' reader, and the seed files it starts from.
    add_executable(mistvale_sound_fuzzer tests/fuzz/SoundFileFuzzer.cpp)
    target_link_libraries(mistvale_sound_fuzzer PRIVATE mistvale_shared_code)
    target_link_libraries(mistvale_sound_fuzzer PRIVATE mistvale_toolkit)
    target_link_options(mistvale_sound_fuzzer PRIVATE -fsanitize=fuzzer)
    add_executable(mistvale_make_sound_seeds tests/fuzz/MakeSoundSeeds.cpp)
    target_link_libraries(mistvale_make_sound_seeds PRIVATE PkgConfig::SNDFILE)

    set(seeds ${CMAKE_BINARY_DIR}/sound-seeds)
    add_test(NAME fuzz_sound_seeds COMMAND sh -c "rm -rf '${seeds}' && mkdir -p '${seeds}' && exec \"$0\" '${seeds}'"
                                           $<TARGET_FILE:mistvale_make_sound_seeds>)
    set_tests_properties(fuzz_sound_seeds PROPERTIES FIXTURES_SETUP sound_seeds)
    add_test(NAME fuzz_state COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.sh state
                                     $<TARGET_FILE:mistvale_state_fuzzer> ${CMAKE_BINARY_DIR})
    add_test(NAME fuzz_sound COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.sh sound
                                     $<TARGET_FILE:mistvale_sound_fuzzer> ${CMAKE_BINARY_DIR} ${seeds})
    set_tests_properties(fuzz_sound PROPERTIES FIXTURES_REQUIRED sound_seeds)
    # The fuzzers bound themselves (FUZZ_SECONDS); a long run by hand may take hours.
    set_tests_properties(fuzz_sound_seeds fuzz_state fuzz_sound PROPERTIES LABELS sanitizer TIMEOUT 86400)
elseif(MISTVALE_SANITIZER STREQUAL "thread")
    add_executable(mistvale_thread_check tests/sanitizers/threads/ThreadCheck.cpp)
    target_include_directories(mistvale_thread_check PRIVATE tests/common)
    target_link_libraries(mistvale_thread_check PRIVATE mistvale_app)

    # Control: a plain data race must be reported. Then the message thread changes parameters and
    # loads states while processBlock runs and the feed is read, and the app's live shell takes a
    # storm of MIDI on its control thread, for MISTVALE_THREAD_SECONDS (10 by default); any report
    # fails it. tsan.supp lists what is suppressed, and why.
    set(llvm_path "PATH=/usr/lib/llvm-14/bin:$ENV{PATH}")
    add_test(NAME thread_control COMMAND mistvale_thread_check --control)
    set_tests_properties(thread_control PROPERTIES
        PASS_REGULAR_EXPRESSION "data race" ENVIRONMENT "${llvm_path};TSAN_OPTIONS=halt_on_error=0")
    add_test(NAME thread_check COMMAND mistvale_thread_check)
    set_tests_properties(thread_check PROPERTIES
        FAIL_REGULAR_EXPRESSION "ThreadSanitizer"
        ENVIRONMENT "${llvm_path};TSAN_OPTIONS=halt_on_error=0 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/threads/tsan.supp")
    set_tests_properties(thread_control thread_check PROPERTIES LABELS sanitizer TIMEOUT 1800)
endif()
