# Warnings: the project's own code compiles without one at -Wall -Wextra (and the framework's
# recommended set where our code uses the framework), on GCC and on Clang. Where the tests are built,
# and in the sanitizer builds, a warning stops the build (MISTVALE_WARNINGS_AS_ERRORS), so that a new
# one is seen at once; a user's build with a newer compiler still finishes.
#
# The framework's own source files are compiled quietly: their warnings (GCC 12's -Wdangling-pointer
# about ListenerList, for one) are not ours to fix, and would hide ours.

option(MISTVALE_WARNINGS_AS_ERRORS "A warning in the project's own code stops the build" ${MISTVALE_BUILD_TESTS})

add_compile_options(-Wall -Wextra)
if(MISTVALE_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()

# Called once every target exists: the framework's source files (its modules, the plug-in clients,
# the LV2 helper, and the patched copies in the build folder) without warnings, in every folder that
# compiles them.
function(mistvale_quiet_framework_sources)
    file(GLOB framework_sources
        "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.c"
        "${JUCE_MODULES_DIR}/*/*/*.cpp" "${JUCE_MODULES_DIR}/*/*/*.c")
    file(GLOB_RECURSE patched_sources "${CMAKE_BINARY_DIR}/juce-patched/*.cpp")
    set_source_files_properties(${framework_sources} ${patched_sources}
        DIRECTORY ${ARGN}
        PROPERTIES COMPILE_OPTIONS -w)
endfunction()

# The framework's headers, wherever our code includes them, as system headers: a warning about their
# code (newer Clangs flag their literal operators, for one) is not ours either. Called once the
# framework is found.
function(mistvale_framework_headers_as_system)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    list(FILTER targets INCLUDE REGEX "^juce_")
    foreach(target IN LISTS targets)
        get_target_property(directories ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(directories)
            set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${directories})
        endif()
    endforeach()
endfunction()
