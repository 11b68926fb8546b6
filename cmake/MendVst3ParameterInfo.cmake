# Writes a copy of JUCE's VST3 wrapper (SOURCE, juce_VST3_Wrapper.cpp) to OUTPUT with the parameter
# information it gives hosts mended. Debian's JUCE 7.0.5 never sets the list flag, so hosts show a
# choice as a plain 0-1 value instead of its items, and it gives a whole-number parameter no steps
# (it is not "discrete"), so hosts show it as continuous. The copy flags choices as lists and gives
# whole-number parameters their steps; the wrapper's own includes are made absolute so the copy
# compiles from the build folder. Each mended line must be there exactly once: a JUCE without it stops
# the build, so that an upgrade is looked at rather than the mend silently skipped.
# Run as: cmake -DSOURCE=... -DOUTPUT=... -P MendVst3ParameterInfo.cmake

include("${CMAKE_CURRENT_LIST_DIR}/MendText.cmake")

set(what "VST3 parameter-info mend")
set(hint "Check whether this JUCE still publishes parameters that way, then update or drop the mend in cmake/.")
mistvale_read_source("${what}")
get_filename_component(wrapper_dir "${SOURCE}" DIRECTORY)
get_filename_component(client_dir "${wrapper_dir}" DIRECTORY)

mistvale_mend_once("${what}" "            if (param.isDiscrete())\n"
                   "            if (param.isDiscrete() || dynamic_cast<const AudioParameterInt*> (&param) != nullptr)\n"
                   "${hint}")
mistvale_mend_once("${what}" "                info.flags |= Vst::ParameterInfo::kIsBypass;\n"
                   "                info.flags |= Vst::ParameterInfo::kIsBypass;\n\n            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr && info.stepCount > 0)\n                info.flags |= Vst::ParameterInfo::kIsList;\n"
                   "${hint}")
string(REPLACE "#include \"../utility/" "#include \"${client_dir}/utility/" text "${text}")

mistvale_write_output()
