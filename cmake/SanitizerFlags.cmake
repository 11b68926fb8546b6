# The flags of a sanitizer build (see cmake/SanitizerChecks.cmake), set before any target is made so
# that every target, in every folder, the engine's included, is compiled with them.
if(MISTVALE_SANITIZER STREQUAL "realtime")
    set(mistvale_sanitizer_flags "-fsanitize=realtime -fno-omit-frame-pointer -g")
    # The runtime check is the one that counts; the compile-time analysis of the same attribute
    # would flag every framework call it cannot see into.
    string(APPEND CMAKE_CXX_FLAGS " -Wno-function-effects -DMISTVALE_REALTIME_SANITIZER=1")
    # JUCE 7.0.5's AudioPluginInstance has a template constructor that can never compile, which
    # clang 22 now rejects before anything uses it; parse template bodies only when instantiated.
    string(APPEND CMAKE_CXX_FLAGS " -fdelayed-template-parsing -Wno-delayed-template-parsing-in-cxx20")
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
