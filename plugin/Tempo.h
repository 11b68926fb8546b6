#pragma once

// The tempo the effect runs at when nothing gives one, and the tempos it takes: the processor holds
// a host's slower tempo to the lowest, and the app holds its own sources (typed, tapped, MIDI clock,
// JACK transport) to both ends.

namespace mv
{
inline constexpr double kFallbackTempo = 120.0;
inline constexpr double kMinTempo = 20.0;
inline constexpr double kMaxTempo = 300.0;
} // namespace mv
