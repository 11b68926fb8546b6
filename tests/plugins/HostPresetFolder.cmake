# The VST3 preset writer leaves its folder holding this build's presets and nothing else: a preset
# renamed or removed since an earlier build must not survive there (and in every install made from
# the build folder). Writes the presets over a folder that holds a stale one, then compares the
# folder with the presets mistvale-cli lists.
# Run as: cmake -DTOOL=... -DCLI=... -DWORK=... -P HostPresetFolder.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/presets")
file(WRITE "${WORK}/presets/Renamed Since.vstpreset" "a preset of an earlier build")

execute_process(COMMAND "${TOOL}" --vst3 "${WORK}/presets" RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the preset writer failed: ${status}")
endif()

execute_process(COMMAND "${CLI}" presets --json OUTPUT_VARIABLE json RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "mistvale-cli presets --json failed: ${status}")
endif()
string(JSON count LENGTH "${json}")
set(expected)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${i} name)
    list(APPEND expected "${name}.vstpreset")
endforeach()

file(GLOB written RELATIVE "${WORK}/presets" "${WORK}/presets/*")
list(SORT expected)
list(SORT written)
if(NOT written STREQUAL expected)
    message(FATAL_ERROR "the preset folder holds\n  ${written}\nnot\n  ${expected}")
endif()
file(REMOVE_RECURSE "${WORK}")
