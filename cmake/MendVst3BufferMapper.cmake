# Writes a copy of JUCE's juce_VST3Common.h (SOURCE) to OUTPUT with one line mended: Debian's JUCE
# 7.0.5 copies each bus's channel mapping, a std::vector, on every process call of a VST3 plug-in,
# so the audio thread allocates and frees. The copy takes a reference instead, as later JUCE does.
# Run as: cmake -DSOURCE=... -DOUTPUT=... -P MendVst3BufferMapper.cmake
# The line must be there exactly once; a JUCE without it stops the build, so that an upgrade is looked
# at rather than the mend silently skipped.

set(faulty "const auto mapping = map[busIndex];")
set(mended "const auto& mapping = map[busIndex];")

if(NOT EXISTS "${SOURCE}")
    message(FATAL_ERROR "VST3 buffer-mapper mend: ${SOURCE} does not exist")
endif()

file(READ "${SOURCE}" text)
string(FIND "${text}" "${faulty}" first)
string(FIND "${text}" "${faulty}" last REVERSE)
if(first EQUAL -1)
    message(FATAL_ERROR "VST3 buffer-mapper mend: '${faulty}' is not in ${SOURCE}. "
                        "Check whether this JUCE still copies the mapping per call, then update or drop the mend "
                        "in cmake/PluginFormats.cmake.")
endif()
if(NOT first EQUAL last)
    message(FATAL_ERROR "VST3 buffer-mapper mend: '${faulty}' appears more than once in ${SOURCE}")
endif()

string(REPLACE "${faulty}" "${mended}" text "${text}")
file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
