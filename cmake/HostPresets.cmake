# The factory presets where hosts look: LV2 presets inside the bundle, and .vstpreset files that the
# install step copies to ~/.vst3/presets/Mistvale/Mistvale. A small tool linked with the shared code
# applies each preset of the preset table to the defaults and stores the state the plug-in saves.
add_executable(mistvale_make_host_presets "${CMAKE_SOURCE_DIR}/plugin/host-presets/MakeHostPresets.cpp")
target_link_libraries(mistvale_make_host_presets PRIVATE mistvale_shared_code)
target_compile_definitions(mistvale_make_host_presets PRIVATE "JucePlugin_LV2URI=\"${mistvale_lv2_uri}\"")

# The plug-ins relink, and so run the tool again, whenever the tool changes.
add_dependencies(Mistvale_LV2 mistvale_make_host_presets)
set_property(TARGET Mistvale_LV2 Mistvale_VST3 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:mistvale_make_host_presets>")
add_custom_command(TARGET Mistvale_LV2 POST_BUILD
    COMMAND mistvale_make_host_presets --lv2 "$<TARGET_FILE_DIR:Mistvale_LV2>"
    VERBATIM)

# Beside the plug-in's bundle, as they go under ~/.vst3: presets/<company>/<plug-in>/NAME.vstpreset
set(mistvale_vst3_presets "${CMAKE_BINARY_DIR}/Mistvale_artefacts/$<CONFIG>/VST3/presets/Mistvale/Mistvale")
add_dependencies(Mistvale_VST3 mistvale_make_host_presets)
add_custom_command(TARGET Mistvale_VST3 POST_BUILD
    COMMAND mistvale_make_host_presets --vst3 "${mistvale_vst3_presets}"
    VERBATIM)
