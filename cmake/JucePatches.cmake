# The framework fix-ups: each one a patch in juce-patches/ against a file of JUCE's modules
# (docs/juce-patches.md lists them, with what each mends and the test that shows it). A patched copy
# of the file is made in the build folder when the project is configured, and the build compiles
# it in place of the framework's own file.
#
# Every patch must apply exactly, at the lines it names: no fuzz, no offset. A framework whose file
# differs stops the configuration with a message that names the patch and the JUCE version, so that
# an upgrade of Debian's JUCE is looked at rather than half-mended or met with confusing compile
# errors. JUCE's sources have Windows line ends; the copy is made with Unix ones, as the patches
# are written.
#
# Included, this file gives mistvale_patched_juce_file(). Run as a script it is the check of ctest's
# juce_patches_apply: every patch in juce-patches/ applies exactly, in name order, to the installed
# framework's file it names, and the way they are applied refuses a patch that would need fuzz or
# an offset:
#   cmake -DJUCE_MODULES_DIR=/usr/share/juce/modules -DWORK=<scratch folder> -P cmake/JucePatches.cmake

cmake_minimum_required(VERSION 3.22)

set(MISTVALE_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/../juce-patches")
cmake_path(NORMAL_PATH MISTVALE_JUCE_PATCHES_DIR)
# The JUCE release the patches are made for, for the messages.
set(MISTVALE_JUCE_PATCHES_MADE_FOR "7.0.5")
# Each call of `patch` is bounded: a stuck tool fails the configuration rather than stalling it.
set(MISTVALE_JUCE_PATCH_TIMEOUT 60)

find_program(MISTVALE_PATCH_PROGRAM patch)

# Sets VAR to the version of the JUCE in MODULES ("7.0.5"), as its juce_core says.
function(mistvale_juce_version var modules)
    set(header "${modules}/juce_core/system/juce_StandardHeader.h")
    if(NOT EXISTS "${header}")
        message(FATAL_ERROR "JUCE patches: ${modules} is not a JUCE modules folder (no ${header})")
    endif()
    file(STRINGS "${header}" lines REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) +[0-9]+")
    set(parts "")
    foreach(part IN ITEMS MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
        set(number "?")
        foreach(line IN LISTS lines)
            if(line MATCHES "^#define JUCE_${part} +([0-9]+)")
                set(number "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        list(APPEND parts "${number}")
    endforeach()
    list(JOIN parts "." version)
    set(${var} "${version}" PARENT_SCOPE)
endfunction()

# Sets VAR to the framework file PATCH mends (relative to the modules folder, from its
# "+++ b/..." line). A patch must mend exactly one file.
function(mistvale_juce_patch_target var patch)
    if(NOT EXISTS "${patch}")
        message(FATAL_ERROR "JUCE patches: ${patch} does not exist")
    endif()
    file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
    list(LENGTH targets count)
    if(NOT count EQUAL 1 OR NOT targets MATCHES "^\\+\\+\\+ b/([^\t]+)")
        message(FATAL_ERROR "JUCE patches: ${patch} must mend exactly one file, named as +++ b/<path below the modules folder>")
    endif()
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Applies PATCH to FILE in place, exactly or not at all: ERROR_VAR is set to what went wrong, or to
# "" when the patch applied without fuzz and without moving a hunk.
function(mistvale_apply_juce_patch error_var patch file)
    if(NOT MISTVALE_PATCH_PROGRAM)
        message(FATAL_ERROR "JUCE patches: the patch program is missing (Debian's patch package; scripts/setup.sh installs it)")
    endif()
    # In the C locale, so that its report of a moved hunk can be read below.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
                "${MISTVALE_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
                "--input=${patch}" "${file}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output
        TIMEOUT ${MISTVALE_JUCE_PATCH_TIMEOUT})
    set(error "")
    if(NOT result EQUAL 0)
        set(error "${output}")
    elseif(output MATCHES "Hunk #[0-9]+ succeeded at [0-9]+ (with fuzz|\\(offset)")
        set(error "${output}(a hunk applied away from the lines it names)")
    endif()
    set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

# Copies MODULES/RELATIVE with Unix line ends to OUTPUT and applies PATCHES to it in order. On
# failure ERROR_VAR says which patch did not apply to which JUCE and why, and OUTPUT is not written
# (a half-patched copy is never left behind); else ERROR_VAR is "". WORK is a scratch folder.
function(mistvale_apply_juce_patches error_var modules relative output work)
    set(source "${modules}/${relative}")
    if(NOT EXISTS "${source}")
        mistvale_juce_version(version "${modules}")
        set(${error_var} "JUCE patches: ${relative} is not in JUCE ${version} (${modules}); the patches are made for JUCE ${MISTVALE_JUCE_PATCHES_MADE_FOR}" PARENT_SCOPE)
        return()
    endif()

    get_filename_component(name "${relative}" NAME)
    set(copy "${work}/${name}")
    file(MAKE_DIRECTORY "${work}")
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${copy}" "${text}")

    foreach(patch IN LISTS ARGN)
        mistvale_juce_patch_target(target "${patch}")
        get_filename_component(shown "${patch}" NAME)
        set(shown "juce-patches/${shown}")
        if(NOT target STREQUAL relative)
            file(REMOVE "${copy}")
            set(${error_var} "JUCE patches: ${shown} mends ${target}, not ${relative}" PARENT_SCOPE)
            return()
        endif()
        mistvale_apply_juce_patch(error "${patch}" "${copy}")
        if(error)
            file(REMOVE "${copy}")
            mistvale_juce_version(version "${modules}")
            string(STRIP "${error}" error)
            string(REPLACE "\n" "\n    " error "${error}")
            set(${error_var} "JUCE patches: ${shown} does not apply exactly to ${relative} of JUCE ${version} (${modules}); the patches are made for JUCE ${MISTVALE_JUCE_PATCHES_MADE_FOR}. Remake the patch for this JUCE or drop it if this JUCE no longer needs it (docs/juce-patches.md). patch said:\n    ${error}" PARENT_SCOPE)
            return()
        endif()
    endforeach()

    # Written only when it changes, so that configuring again rebuilds nothing.
    get_filename_component(output_dir "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${output_dir}")
    file(COPY_FILE "${copy}" "${output}" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy}")
    set(${error_var} "" PARENT_SCOPE)
endfunction()

# Sets VAR to a copy of the framework file RELATIVE (below JUCE_MODULES_DIR) with the patches
# PATCH... (file names in juce-patches/) applied in order, at
# ${CMAKE_BINARY_DIR}/juce-patched/RELATIVE. The configuration stops if one does not apply exactly,
# and runs again when a patch, the framework file or this file changes.
function(mistvale_patched_juce_file var relative)
    if(NOT ARGN)
        message(FATAL_ERROR "JUCE patches: no patch given for ${relative}")
    endif()
    set(patches "")
    foreach(name IN LISTS ARGN)
        list(APPEND patches "${MISTVALE_JUCE_PATCHES_DIR}/${name}")
    endforeach()
    set(output "${CMAKE_BINARY_DIR}/juce-patched/${relative}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${JUCE_MODULES_DIR}/${relative}" ${patches} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

    mistvale_apply_juce_patches(error "${JUCE_MODULES_DIR}" "${relative}" "${output}"
        "${CMAKE_BINARY_DIR}/juce-patched/.work" ${patches})
    if(error)
        message(FATAL_ERROR "${error}")
    endif()
    set(${var} "${output}" PARENT_SCOPE)
endfunction()

# The check, run as a script: every patch applies exactly to the file it names, after the patches
# before it on that file; and a patch with one line of its context changed, or the same file with a
# line added above the patch's first hunk, is refused, so that a patch that would need fuzz or an
# offset cannot pass as applied.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT JUCE_MODULES_DIR OR NOT WORK)
        message(FATAL_ERROR "usage: cmake -DJUCE_MODULES_DIR=<JUCE modules folder> -DWORK=<scratch folder> -P JucePatches.cmake")
    endif()
    mistvale_juce_version(version "${JUCE_MODULES_DIR}")
    file(REMOVE_RECURSE "${WORK}")

    file(GLOB patches LIST_DIRECTORIES false "${MISTVALE_JUCE_PATCHES_DIR}/*.patch")
    list(SORT patches)
    if(NOT patches)
        message(FATAL_ERROR "JUCE patches: no patch in ${MISTVALE_JUCE_PATCHES_DIR}")
    endif()

    set(failures 0)
    set(checked "")
    foreach(patch IN LISTS patches)
        get_filename_component(name "${patch}" NAME)
        set(dir "${WORK}/${name}")
        mistvale_juce_patch_target(target "${patch}")

        # The patches before this one on the same file.
        set(before "")
        foreach(earlier IN LISTS checked)
            mistvale_juce_patch_target(earlier_target "${earlier}")
            if(earlier_target STREQUAL target)
                list(APPEND before "${earlier}")
            endif()
        endforeach()
        list(APPEND checked "${patch}")

        mistvale_apply_juce_patches(error "${JUCE_MODULES_DIR}" "${target}" "${dir}/patched" "${dir}/work" ${before} "${patch}")
        if(error)
            message(SEND_ERROR "${error}")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()

        # The controls start from the file as the patches before this one leave it.
        if(before)
            mistvale_apply_juce_patches(error "${JUCE_MODULES_DIR}" "${target}" "${dir}/before" "${dir}/work" ${before})
            file(READ "${dir}/before" original)
        else()
            file(READ "${JUCE_MODULES_DIR}/${target}" original)
            string(REPLACE "\r\n" "\n" original "${original}")
        endif()

        # Fuzz: the first context line of the patch changed, as if the framework's line had changed.
        file(READ "${patch}" text)
        string(FIND "${text}" "\n@@ " first_hunk)
        string(SUBSTRING "${text}" ${first_hunk} -1 hunks)
        string(FIND "${hunks}" "\n " context_at)
        if(context_at EQUAL -1)
            message(SEND_ERROR "JUCE patches: ${name} has no context line to check it against")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()
        math(EXPR context_at "${first_hunk} + ${context_at} + 2")
        string(SUBSTRING "${text}" 0 ${context_at} head)
        string(SUBSTRING "${text}" ${context_at} -1 tail)
        file(WRITE "${dir}/fuzzy.patch" "${head}(changed) ${tail}")
        file(WRITE "${dir}/fuzzy" "${original}")
        mistvale_apply_juce_patch(fuzzy_error "${dir}/fuzzy.patch" "${dir}/fuzzy")

        # Offset: a line added at the top moves every hunk.
        file(WRITE "${dir}/moved" "// one line more\n${original}")
        mistvale_apply_juce_patch(moved_error "${patch}" "${dir}/moved")

        if(NOT fuzzy_error OR NOT moved_error)
            message(SEND_ERROR "JUCE patches: ${name} applied where it must be refused (with a line of its context changed: '${fuzzy_error}'; to the file moved by a line: '${moved_error}')")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()
        message(STATUS "${name}: applies exactly to ${target} of JUCE ${version}; refused with a line of its context changed and with its hunks one line away")
    endforeach()

    list(LENGTH patches total)
    if(failures GREATER 0)
        message(FATAL_ERROR "JUCE patches: ${failures} of ${total} patches failed the check against JUCE ${version} (${JUCE_MODULES_DIR})")
    endif()
    message(STATUS "JUCE patches: all ${total} apply exactly to JUCE ${version} (${JUCE_MODULES_DIR})")
endif()
