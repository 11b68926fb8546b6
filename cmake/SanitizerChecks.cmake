# One sanitizer check per build folder, configured by its script with MISTVALE_SANITIZER set:
#   realtime  scripts/test-realtime-sanitizer.sh  clang 22, -fsanitize=realtime, processBlock marked nonblocking
#   fuzz      scripts/test-fuzz.sh                clang 14, libFuzzer with AddressSanitizer and UBSan,
#                                                 for saved states and for sound files
#   thread    scripts/test-thread-sanitizer.sh    -fsanitize=thread
# Everything is compiled with the sanitizer's flags; the scripts build only the shared code and the
# one driver below.

if(MISTVALE_SANITIZER STREQUAL "realtime")
    set(mistvale_sanitizer_flags "-fsanitize=realtime -fno-omit-frame-pointer -g")
    # The runtime check is the one that counts; the compile-time analysis of the same attribute
    # would flag every framework call it cannot see into.
    string(APPEND CMAKE_CXX_FLAGS " -Wno-function-effects -DMISTVALE_REALTIME_SANITIZER=1")
    # JUCE 7.0.5's AudioPluginInstance has a template constructor that can never compile, which
    # clang 22 now rejects before anything uses it; parse template bodies only when instantiated.
    string(APPEND CMAKE_CXX_FLAGS " -fdelayed-template-parsing")
elseif(MISTVALE_SANITIZER STREQUAL "fuzz")
    set(mistvale_sanitizer_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g")
elseif(MISTVALE_SANITIZER STREQUAL "thread")
    set(mistvale_sanitizer_flags "-fsanitize=thread -fno-omit-frame-pointer -g")
else()
    message(FATAL_ERROR "MISTVALE_SANITIZER must be realtime, fuzz or thread, not '${MISTVALE_SANITIZER}'")
endif()

string(APPEND CMAKE_C_FLAGS " ${mistvale_sanitizer_flags}")
string(APPEND CMAKE_CXX_FLAGS " ${mistvale_sanitizer_flags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${mistvale_sanitizer_flags}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${mistvale_sanitizer_flags}")

if(MISTVALE_SANITIZER STREQUAL "realtime")
    add_executable(mistvale_realtime_check tests/realtime/RealtimeCheck.cpp)
    target_include_directories(mistvale_realtime_check PRIVATE tests)
    mistvale_use_shared_code(mistvale_realtime_check)
elseif(MISTVALE_SANITIZER STREQUAL "fuzz")
    add_executable(mistvale_state_fuzzer fuzz/StateFuzzer.cpp)
    target_include_directories(mistvale_state_fuzzer PRIVATE tests)
    mistvale_use_shared_code(mistvale_state_fuzzer)
    target_link_options(mistvale_state_fuzzer PRIVATE -fsanitize=fuzzer)

    # Sound files through the tools' reader, and the seed files it starts from.
    add_executable(mistvale_sound_fuzzer fuzz/SoundFileFuzzer.cpp)
    mistvale_use_shared_code(mistvale_sound_fuzzer)
    target_link_libraries(mistvale_sound_fuzzer PRIVATE mistvale_tooling)
    target_link_options(mistvale_sound_fuzzer PRIVATE -fsanitize=fuzzer)
    add_executable(mistvale_make_sound_seeds fuzz/MakeSoundSeeds.cpp)
    target_link_libraries(mistvale_make_sound_seeds PRIVATE PkgConfig::SNDFILE)
elseif(MISTVALE_SANITIZER STREQUAL "thread")
    add_executable(mistvale_thread_check tests/threads/ThreadCheck.cpp)
    target_include_directories(mistvale_thread_check PRIVATE tests)
    mistvale_use_shared_code(mistvale_thread_check)
endif()
