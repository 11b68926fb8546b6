# What `cmake --install` puts where, under the usual Linux names, and the Debian package CPack makes
# of it. Only the product is installed: the app (as bin/mistvale), mistvale-cli, the plug-ins where
# hosts look without any LV2_PATH or VST3_PATH, the VST3 presets, and what a desktop, a shell and
# man want beside them. The test tools are not.
#   cmake --install build [--prefix P]       (default /usr/local)
#   cpack --config build/CPackConfig.cmake   mistvale_VERSION_amd64.deb, installing to /usr

include(GNUInstallDirs)

set(mistvale_packaging "${CMAKE_SOURCE_DIR}/packaging")
set(mistvale_generated "${CMAKE_BINARY_DIR}/packaging")
set(mistvale_app_id audio.mistvale.Mistvale)
set(mistvale_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/mistvale")

# Hosts look in lib/lv2 and lib/vst3 under /usr and /usr/local (and in ~/.lv2, ~/.vst3), never in a
# multiarch folder, so these are not CMAKE_INSTALL_LIBDIR.
set(MISTVALE_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle goes, under the prefix")
set(MISTVALE_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle goes, under the prefix")

# The icon: the SVG as drawn, and PNGs of it drawn by the build.
set(mistvale_icon_sizes 32 48 64 128 256)
add_executable(mistvale_make_icons "${mistvale_packaging}/icons/MakeIcons.cpp")
target_link_libraries(mistvale_make_icons PRIVATE mistvale_shared_code)
set(mistvale_icon_pngs "")
foreach(size IN LISTS mistvale_icon_sizes)
    list(APPEND mistvale_icon_pngs "${mistvale_generated}/icons/${size}x${size}/apps/${mistvale_app_id}.png")
endforeach()
add_custom_command(OUTPUT ${mistvale_icon_pngs}
    COMMAND mistvale_make_icons "${mistvale_packaging}/icons/mistvale.svg" "${mistvale_generated}/icons"
            ${mistvale_app_id} ${mistvale_icon_sizes}
    DEPENDS mistvale_make_icons "${mistvale_packaging}/icons/mistvale.svg"
    COMMENT "Drawing the app's icon"
    VERBATIM)

# The bash completion, from the built tool's own help, parameters and presets.
set(mistvale_completion "${mistvale_generated}/completion/mistvale-cli")
add_custom_command(OUTPUT "${mistvale_completion}"
    COMMAND "${CMAKE_COMMAND}" "-DCLI=$<TARGET_FILE:mistvale-cli>"
            "-DTEMPLATE=${mistvale_packaging}/completion/mistvale-cli.bash.in" "-DOUTPUT=${mistvale_completion}"
            -P "${mistvale_packaging}/completion/MakeCompletion.cmake"
    DEPENDS mistvale-cli "${mistvale_packaging}/completion/mistvale-cli.bash.in"
            "${mistvale_packaging}/completion/MakeCompletion.cmake"
    COMMENT "Writing mistvale-cli's bash completion"
    VERBATIM)

add_custom_target(mistvale_installed_files ALL DEPENDS ${mistvale_icon_pngs} "${mistvale_completion}")
add_dependencies(mistvale_product mistvale_installed_files)

# The version and its date, into the files that name them.
configure_file("${mistvale_packaging}/man/mistvale.1.in" "${mistvale_generated}/man/mistvale.1" @ONLY)
configure_file("${mistvale_packaging}/man/mistvale-cli.1.in" "${mistvale_generated}/man/mistvale-cli.1" @ONLY)
configure_file("${mistvale_packaging}/${mistvale_app_id}.metainfo.xml.in"
    "${mistvale_generated}/${mistvale_app_id}.metainfo.xml" @ONLY)

# What is installed resolves every symbol when it is loaded, and then maps its relocations read-only.
foreach(target IN ITEMS Mistvale_Standalone mistvale-cli Mistvale_VST3 Mistvale_LV2)
    target_link_options(${target} PRIVATE "LINKER:-z,relro,-z,now")
endforeach()

# Programs.
install(PROGRAMS "$<TARGET_FILE:Mistvale_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME mistvale)
install(TARGETS mistvale-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Plug-ins: the bundles as the build made them (the LV2 with its presets), and the VST3 presets where
# hosts look for them, share/vst3/presets/<company>/<plug-in>/. Modules are not executables.
set(mistvale_module_permissions
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
get_target_property(mistvale_lv2_artefact Mistvale_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(mistvale_vst3_artefact Mistvale_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
install(DIRECTORY "${mistvale_lv2_artefact}/" DESTINATION "${MISTVALE_INSTALL_LV2DIR}/Mistvale.lv2"
    ${mistvale_module_permissions})
install(DIRECTORY "${mistvale_vst3_artefact}/" DESTINATION "${MISTVALE_INSTALL_VST3DIR}/Mistvale.vst3"
    ${mistvale_module_permissions})
install(DIRECTORY "${mistvale_vst3_presets}/" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/vst3/presets/Mistvale/Mistvale"
    FILES_MATCHING PATTERN "*.vstpreset")

# `cmake --install --strip` (and the package) strips the programs and the plug-ins' modules as Debian
# does: install(TARGETS) alone would leave the app, renamed on the way, and the modules as they are.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\${root}/${CMAKE_INSTALL_BINDIR}/mistvale\" \"\${root}/${CMAKE_INSTALL_BINDIR}/mistvale-cli\"
                                COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                                \"\${root}/${MISTVALE_INSTALL_LV2DIR}/Mistvale.lv2/$<TARGET_FILE_NAME:Mistvale_LV2>\"
                                \"\${root}/${MISTVALE_INSTALL_VST3DIR}/Mistvale.vst3/Contents/x86_64-linux/$<TARGET_FILE_NAME:Mistvale_VST3>\"
                                COMMAND_ERROR_IS_FATAL ANY)
    endif()")

# The desktop: the app in the application menu, its icon, its AppStream description.
install(FILES "${mistvale_packaging}/${mistvale_app_id}.desktop" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
install(FILES "${mistvale_packaging}/icons/mistvale.svg" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps"
    RENAME "${mistvale_app_id}.svg")
install(DIRECTORY "${mistvale_generated}/icons/" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor")
install(FILES "${mistvale_generated}/${mistvale_app_id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")

# The shell: manual pages and mistvale-cli's completion.
install(FILES "${mistvale_generated}/man/mistvale.1" "${mistvale_generated}/man/mistvale-cli.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${mistvale_completion}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")

# The licence, its statement in Debian's form, and the README.
install(FILES LICENSE README.md "${mistvale_packaging}/debian/copyright" DESTINATION "${mistvale_docdir}")

# There is no uninstall in CMake itself. The last install step lists what the install wrote,
# relative to the prefix (cpack's install gives the same list, so it may overwrite it), and
# build/uninstall.cmake removes those files from a prefix, then the folders of Mistvale's own left
# empty: `cmake --build build --target uninstall` from the prefix the build was configured for,
# `cmake -DPREFIX=P -P build/uninstall.cmake` from another (DESTDIR is honoured in both).
set(mistvale_installed_list "${CMAKE_BINARY_DIR}/installed-files.txt")
install(CODE "
    # The manifest names files without DESTDIR.
    set(root \"\${CMAKE_INSTALL_PREFIX}/\")
    string(LENGTH \"\${root}\" root_length)
    set(relative \"\")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(FIND \"\${file}\" \"\${root}\" at)
        if(NOT at EQUAL 0)
            message(FATAL_ERROR \"\${file} is installed outside the prefix \${root}\")
        endif()
        string(SUBSTRING \"\${file}\" \${root_length} -1 path)
        string(APPEND relative \"\${path}\\n\")
    endforeach()
    file(WRITE \"${mistvale_installed_list}\" \"\${relative}\")")
set(MISTVALE_UNINSTALL_LIST "${mistvale_installed_list}")
configure_file("${mistvale_packaging}/Uninstall.cmake.in" "${CMAKE_BINARY_DIR}/uninstall.cmake" @ONLY)
add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" -P "${CMAKE_BINARY_DIR}/uninstall.cmake"
    COMMENT "Removing Mistvale from ${CMAKE_INSTALL_PREFIX}"
    VERBATIM)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mistvale)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Mistvale")
set(CPACK_PACKAGE_CONTACT "Mistvale <hello@mistvale.audio>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "granular atmosphere processor: app, VST3 and LV2 plug-ins")
file(READ "${mistvale_packaging}/debian/description.txt" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mistvale.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The app joins JACK when a server runs (libjack is loaded then, not linked).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What Debian's tools would do to the staged files: compressed manual pages and changelog.
set(CPACK_PRE_BUILD_SCRIPTS "${mistvale_packaging}/debian/FinishPackage.cmake")
set(CPACK_MISTVALE_CHANGELOG "${mistvale_packaging}/debian/changelog.in")
set(CPACK_MISTVALE_RELEASE_DATE "${MISTVALE_RELEASE_DATE}")
include(CPack)
