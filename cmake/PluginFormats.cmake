# The VST3 and LV2 wrap the same shared code as the app; two fix-ups for Debian's JUCE 7.0.5.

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
