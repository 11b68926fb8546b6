# Writes a copy of JUCE's juce_VST3Common.h (SOURCE) to OUTPUT with one line mended: Debian's JUCE
# 7.0.5 copies each bus's channel mapping, a std::vector, on every process call of a VST3 plug-in,
# so the audio thread allocates and frees. The copy takes a reference instead, as later JUCE does.
# Run as: cmake -DSOURCE=... -DOUTPUT=... -P MendVst3BufferMapper.cmake

include("${CMAKE_CURRENT_LIST_DIR}/MendText.cmake")

set(what "VST3 buffer-mapper mend")
mistvale_read_source("${what}")
mistvale_mend_once("${what}" "const auto mapping = map[busIndex];" "const auto& mapping = map[busIndex];"
                   "Check whether this JUCE still copies the mapping per call, then update or drop the mend in cmake/PluginFormats.cmake.")
mistvale_write_output()
