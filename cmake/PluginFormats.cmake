# The VST3 and LV2 wrap the same shared code as the app; the fix-ups for Debian's JUCE 7.0.5 below.

# Its patched settings header sets JucePlugin_LV2URI to the plug-in's name before the generated
# JuceLV2Defines.h is read, so the LV2 would publish the URI <Mistvale> (and every target that sees
# the header warns): give the wrapper and the shared code the real one.
get_target_property(mistvale_lv2_uri Mistvale JUCE_LV2URI)
foreach(target IN ITEMS Mistvale Mistvale_Standalone Mistvale_VST3 Mistvale_LV2)
    target_compile_definitions(${target} PRIVATE "JucePlugin_LV2URI=\"${mistvale_lv2_uri}\"")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/HostPresets.cmake)

# The wrappers' fix-ups are patches against the framework's files (juce-patches/, listed in
# docs/juce-patches.md), applied to copies in the build folder when the project is configured.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)

# Compiles SOURCE for FORMAT in place of the framework's client source (juce_audio_plugin_client_FORMAT.cpp).
function(mistvale_replace_client_source format source)
    get_target_property(interface juce::juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    set(client_sources ${interface})
    list(FILTER client_sources INCLUDE REGEX "/juce_audio_plugin_client_${format}\\.cpp$")
    list(LENGTH client_sources count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${format} wrapper: JUCE's ${format} client source is not where it was expected")
    endif()
    list(TRANSFORM interface REPLACE "^.*/juce_audio_plugin_client_${format}\\.cpp$" "${source}")
    get_target_property(client_target juce::juce_audio_plugin_client_${format} ALIASED_TARGET)
    set_property(TARGET ${client_target} PROPERTY INTERFACE_SOURCES ${interface})
endfunction()

# Its VST3 wrapper flags no choice as a list and gives whole-number parameters no steps.
mistvale_patched_juce_file(mistvale_vst3_wrapper juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    0001-vst3-wrapper-includes-by-module-path.patch
    0002-vst3-choices-as-lists-whole-numbers-stepped.patch)
mistvale_replace_client_source(VST3 "${mistvale_vst3_wrapper}")

# Its VST3 wrapper copies a bus's channel mapping (a std::vector) on every process call, so the audio
# thread allocates and frees: the VST3 finds the patched header before the framework's own.
mistvale_patched_juce_file(mistvale_vst3_common juce_audio_processors/format_types/juce_VST3Common.h
    0003-vst3-channel-mapping-by-reference.patch)
target_sources(Mistvale_VST3 PRIVATE "${mistvale_vst3_common}")
target_include_directories(Mistvale_VST3 BEFORE PRIVATE "${CMAKE_BINARY_DIR}/juce-patched")

# Its LV2 wrapper publishes parameters only as properties, whose values hosts such as Ardour keep on
# their own side (reading 0), writes choice and switch scale points as normalised positions although
# the plug-in takes real values, and writes the maintainer's e-mail address as a relative IRI.
mistvale_patched_juce_file(mistvale_lv2_client juce_audio_plugin_client/LV2/juce_LV2_Client.cpp
    0004-lv2-parameters-as-control-ports.patch
    0005-lv2-scale-points-in-real-values.patch
    0006-lv2-maintainer-mailto.patch)
mistvale_replace_client_source(LV2 "${mistvale_lv2_client}")

# Its JACK device closes itself on one of JACK's threads when the server goes away, racing the
# message thread, and the app aborts inside libjack. The device is part of the juce_audio_devices
# unit, which includes it by a path relative to itself: the unit is compiled from a copy beside the
# patched device, and finds the rest of its module through the module's folder.
mistvale_patched_juce_file(mistvale_jack_audio juce_audio_devices/native/juce_linux_JackAudio.cpp
    0007-jack-server-shutdown-on-the-message-thread.patch)
set(mistvale_audio_devices_unit "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_devices/juce_audio_devices.cpp")
configure_file("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp" "${mistvale_audio_devices_unit}" COPYONLY)
set_source_files_properties("${mistvale_audio_devices_unit}" PROPERTIES
    INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}/juce_audio_devices")
get_target_property(mistvale_audio_devices juce::juce_audio_devices ALIASED_TARGET)
if(NOT mistvale_audio_devices)
    set(mistvale_audio_devices juce::juce_audio_devices)
endif()
get_target_property(mistvale_devices_sources ${mistvale_audio_devices} INTERFACE_SOURCES)
list(FILTER mistvale_devices_sources INCLUDE REGEX "/juce_audio_devices\\.cpp$")
list(LENGTH mistvale_devices_sources mistvale_devices_count)
if(NOT mistvale_devices_count EQUAL 1)
    message(FATAL_ERROR "JACK mend: JUCE's juce_audio_devices.cpp is not where it was expected")
endif()
get_target_property(mistvale_devices_sources ${mistvale_audio_devices} INTERFACE_SOURCES)
list(TRANSFORM mistvale_devices_sources REPLACE "^.*/juce_audio_devices\\.cpp$" "${mistvale_audio_devices_unit}")
set_property(TARGET ${mistvale_audio_devices} PROPERTY INTERFACE_SOURCES ${mistvale_devices_sources})
