# Writes a copy of JUCE's VST3 wrapper (SOURCE, juce_VST3_Wrapper.cpp) to OUTPUT with the parameter
# information it gives hosts mended. Debian's JUCE 7.0.5 never sets the list flag, so hosts show a
# choice as a plain 0-1 value instead of its items, and it gives a whole-number parameter no steps
# (it is not "discrete"), so hosts show it as continuous. The copy flags choices as lists and gives
# whole-number parameters their steps; the wrapper's own includes are made absolute so the copy
# compiles from the build folder. Each mended line must be there exactly once: a JUCE without it stops
# the build, so that an upgrade is looked at rather than the mend silently skipped.
# Run as: cmake -DSOURCE=... -DOUTPUT=... -P MendVst3ParameterInfo.cmake

if(NOT EXISTS "${SOURCE}")
    message(FATAL_ERROR "VST3 parameter-info mend: ${SOURCE} does not exist")
endif()
file(READ "${SOURCE}" text)
get_filename_component(wrapper_dir "${SOURCE}" DIRECTORY)
get_filename_component(client_dir "${wrapper_dir}" DIRECTORY)

function(mend_once faulty mended)
    string(FIND "${text}" "${faulty}" first)
    string(FIND "${text}" "${faulty}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "VST3 parameter-info mend: '${faulty}' is not in ${SOURCE}. Check whether this JUCE "
                            "still publishes parameters that way, then update or drop the mend in cmake/.")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "VST3 parameter-info mend: '${faulty}' appears more than once in ${SOURCE}")
    endif()
    string(REPLACE "${faulty}" "${mended}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()

mend_once("            if (param.isDiscrete())\n"
          "            if (param.isDiscrete() || dynamic_cast<const AudioParameterInt*> (&param) != nullptr)\n")
mend_once("                info.flags |= Vst::ParameterInfo::kIsBypass;\n"
          "                info.flags |= Vst::ParameterInfo::kIsBypass;\n\n            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr && info.stepCount > 0)\n                info.flags |= Vst::ParameterInfo::kIsList;\n")
string(REPLACE "#include \"../utility/" "#include \"${client_dir}/utility/" text "${text}")

file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
