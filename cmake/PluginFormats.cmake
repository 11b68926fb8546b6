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

# Its VST3 wrapper flags no choice as a list and gives whole-number parameters no steps: the VST3
# compiles a mended copy of the wrapper in place of the framework's own.
get_target_property(mistvale_vst3_client_sources juce::juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER mistvale_vst3_client_sources INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(LENGTH mistvale_vst3_client_sources mistvale_vst3_client_count)
if(NOT mistvale_vst3_client_count EQUAL 1)
    message(FATAL_ERROR "VST3 parameter-info mend: JUCE's VST3 client source is not where it was expected")
endif()
get_filename_component(mistvale_vst3_client_dir "${mistvale_vst3_client_sources}" DIRECTORY)
set(mistvale_vst3_wrapper "${CMAKE_BINARY_DIR}/mended/juce_VST3_Wrapper.cpp")
add_custom_command(OUTPUT "${mistvale_vst3_wrapper}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${mistvale_vst3_client_dir}/VST3/juce_VST3_Wrapper.cpp"
            "-DOUTPUT=${mistvale_vst3_wrapper}" -P "${CMAKE_CURRENT_LIST_DIR}/MendVst3ParameterInfo.cmake"
    DEPENDS "${mistvale_vst3_client_dir}/VST3/juce_VST3_Wrapper.cpp" "${CMAKE_CURRENT_LIST_DIR}/MendVst3ParameterInfo.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/MendText.cmake"
    VERBATIM)
get_target_property(mistvale_vst3_interface juce::juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM mistvale_vst3_interface REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$" "${mistvale_vst3_wrapper}")
get_target_property(mistvale_vst3_client_target juce::juce_audio_plugin_client_VST3 ALIASED_TARGET)
set_property(TARGET ${mistvale_vst3_client_target} PROPERTY INTERFACE_SOURCES ${mistvale_vst3_interface})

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
get_target_property(mistvale_lv2_interface juce::juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
set(mistvale_lv2_client_sources ${mistvale_lv2_interface})
list(FILTER mistvale_lv2_client_sources INCLUDE REGEX "/juce_audio_plugin_client_LV2\\.cpp$")
list(LENGTH mistvale_lv2_client_sources mistvale_lv2_client_count)
if(NOT mistvale_lv2_client_count EQUAL 1)
    message(FATAL_ERROR "LV2 control-port mend: JUCE's LV2 client source is not where it was expected")
endif()
get_filename_component(mistvale_lv2_client_dir "${mistvale_lv2_client_sources}" DIRECTORY)
set(mistvale_lv2_client "${CMAKE_BINARY_DIR}/mended/juce_LV2_Client.cpp")
add_custom_command(OUTPUT "${mistvale_lv2_client}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${mistvale_lv2_client_dir}/LV2/juce_LV2_Client.cpp"
            "-DOUTPUT=${mistvale_lv2_client}" -P "${CMAKE_CURRENT_LIST_DIR}/MendLv2ControlPorts.cmake"
    DEPENDS "${mistvale_lv2_client_dir}/LV2/juce_LV2_Client.cpp" "${CMAKE_CURRENT_LIST_DIR}/MendLv2ControlPorts.cmake"
            "${CMAKE_CURRENT_LIST_DIR}/MendText.cmake"
    COMMENT "Mending JUCE's LV2 wrapper"
    VERBATIM)
list(TRANSFORM mistvale_lv2_interface REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$" "${mistvale_lv2_client}")
get_target_property(mistvale_lv2_client_target juce::juce_audio_plugin_client_LV2 ALIASED_TARGET)
set_property(TARGET ${mistvale_lv2_client_target} PROPERTY INTERFACE_SOURCES ${mistvale_lv2_interface})
