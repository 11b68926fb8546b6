# The VST3 and LV2 wrap the same shared code as the app; the fix-ups for Debian's JUCE 7.0.5 below.

# Its patched settings header sets JucePlugin_LV2URI to the plug-in's name before the generated
# JuceLV2Defines.h is read, so the LV2 would publish the URI <Mistvale> (and every target that sees
# the header warns): give the wrapper and the shared code the real one.
get_target_property(mistvale_lv2_uri Mistvale JUCE_LV2URI)
foreach(target IN ITEMS Mistvale Mistvale_Standalone Mistvale_VST3 Mistvale_LV2)
    target_compile_definitions(${target} PRIVATE "JucePlugin_LV2URI=\"${mistvale_lv2_uri}\"")
endforeach()

# Its LV2 wrapper writes choice and switch scale points as normalised positions although the plug-in
# takes real values: mend the generated dsp.ttl after JUCE's helper has written it.
add_executable(mistvale_mend_lv2_turtle "${CMAKE_CURRENT_LIST_DIR}/MendLv2Turtle.cpp")
add_dependencies(Mistvale_LV2 mistvale_mend_lv2_turtle)
add_custom_command(TARGET Mistvale_LV2 POST_BUILD
    COMMAND mistvale_mend_lv2_turtle "$<TARGET_FILE_DIR:Mistvale_LV2>/dsp.ttl"
    VERBATIM)
include(${CMAKE_CURRENT_LIST_DIR}/HostPresets.cmake)

# Compiles a mended copy of the framework's client source for FORMAT in place of its own: the copy of
# RELATIVE (below the plug-in client module) that SCRIPT, a mend run as `cmake -P` with SOURCE and
# OUTPUT, writes into the build folder.
function(mistvale_mend_client_source format relative script)
    get_target_property(interface juce::juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    set(client_sources ${interface})
    list(FILTER client_sources INCLUDE REGEX "/juce_audio_plugin_client_${format}\\.cpp$")
    list(LENGTH client_sources count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${format} mend: JUCE's ${format} client source is not where it was expected")
    endif()
    get_filename_component(client_dir "${client_sources}" DIRECTORY)
    get_filename_component(name "${relative}" NAME)
    set(mended "${CMAKE_BINARY_DIR}/mended/${name}")
    add_custom_command(OUTPUT "${mended}"
        COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${client_dir}/${relative}" "-DOUTPUT=${mended}" -P "${script}"
        DEPENDS "${client_dir}/${relative}" "${script}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MendText.cmake"
        COMMENT "Mending JUCE's ${format} wrapper"
        VERBATIM)
    list(TRANSFORM interface REPLACE "^.*/juce_audio_plugin_client_${format}\\.cpp$" "${mended}")
    get_target_property(client_target juce::juce_audio_plugin_client_${format} ALIASED_TARGET)
    set_property(TARGET ${client_target} PROPERTY INTERFACE_SOURCES ${interface})
endfunction()

# Its VST3 wrapper flags no choice as a list and gives whole-number parameters no steps: the VST3
# compiles a mended copy of the wrapper in place of the framework's own.
mistvale_mend_client_source(VST3 VST3/juce_VST3_Wrapper.cpp "${CMAKE_CURRENT_LIST_DIR}/MendVst3ParameterInfo.cmake")

# Its VST3 wrapper copies a bus's channel mapping (a std::vector) on every process call, so the audio
# thread allocates and frees: the wrapper gets a copy of that header with a reference there instead,
# found before the original on its include path. The build stops if the line is missing.
set(mistvale_vst3_common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(mistvale_mended_dir "${CMAKE_BINARY_DIR}/mended-juce")
set(mistvale_mended_vst3_common "${mistvale_mended_dir}/juce_audio_processors/format_types/juce_VST3Common.h")
add_custom_command(OUTPUT "${mistvale_mended_vst3_common}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${mistvale_mended_dir}/juce_audio_processors/format_types"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${mistvale_vst3_common}" "-DOUTPUT=${mistvale_mended_vst3_common}"
            -P "${CMAKE_CURRENT_LIST_DIR}/MendVst3BufferMapper.cmake"
    DEPENDS "${mistvale_vst3_common}" "${CMAKE_CURRENT_LIST_DIR}/MendVst3BufferMapper.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/MendText.cmake"
    COMMENT "Mending JUCE's VST3 buffer mapper"
    VERBATIM)
target_sources(Mistvale_VST3 PRIVATE "${mistvale_mended_vst3_common}")
target_include_directories(Mistvale_VST3 BEFORE PRIVATE "${mistvale_mended_dir}")

# Its LV2 wrapper publishes parameters only as properties, whose values hosts such as Ardour keep on
# their own side (reading 0): the LV2 compiles a mended copy of the wrapper, with a control input port
# per parameter, in place of the framework's own (see MendLv2ControlPorts.cmake).
mistvale_mend_client_source(LV2 LV2/juce_LV2_Client.cpp "${CMAKE_CURRENT_LIST_DIR}/MendLv2ControlPorts.cmake")
