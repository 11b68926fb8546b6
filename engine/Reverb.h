#pragma once

// Shimmer reverb: predelay, an octave-up feedback loop and a four-line modulated
// feedback delay network with damping and soft-limited writes.

#include "DspCommon.h"
#include "StepAhead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace mv
{

// Two crossfaded taps sweeping through a short ring at twice the writing speed: one octave up.
struct PitchShifter
{
    std::vector<float> buffer;
    int length = 2048;
    int writePos = 0;
    float phase = 0.0f;
    float windowLength = 1024.0f;
    float ratio = 2.0f;
    ClearRun clearWrites; // counted by the reverb that drives it

    void prepare (double sampleRate)
    {
        // At least 2048 samples so the crossfade windows stay smooth at low sample rates.
        length = std::max (2048, (int) (sampleRate * 0.1));
        buffer.assign ((size_t) length, 0.0f);
        writePos = 0;
        phase = 0.0f;
        windowLength = (float) length * 0.5f;
        ratio = 2.0f;
        clearWrites.fill (length);
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
        phase = 0.0f;
        clearWrites.fill (length);
    }

    // One step of the taps' phase.
    float phaseAfter (float from) const noexcept
    {
        float p = from + (1.0f - ratio);
        if (p >= windowLength)
            p -= windowLength;
        else if (p < 0.0f)
            p += windowLength;
        return p;
    }

    // What n calls of process (+0) do to a shifter that holds only zeros (each returns +0).
    void skipQuiet (int n) noexcept
    {
        phase = stepAhead (phase, 1.0f - ratio, n, 0.0, (double) std::nextafter (windowLength, 0.0f),
                           [this] (float p) { return phaseAfter (p); });
        writePos = (int) (((long long) writePos + n) % length);
        clearWrites.note (true, n, length);
    }

    float process (float in) noexcept
    {
        buffer[(size_t) writePos] = in;

        phase = phaseAfter (phase);

        float p2 = phase + windowLength * 0.5f;
        if (p2 >= windowLength)
            p2 -= windowLength;

        const auto position = (float) writePos;
        const float t1 = readLinear (buffer.data(), length, position - phase);
        const float t2 = readLinear (buffer.data(), length, position - p2);

        // Triangular gains hide each tap's jump back to the longest delay, where its gain is 0.
        const float g1 = 1.0f - std::fabs (2.0f * phase / windowLength - 1.0f);
        const float g2 = 1.0f - std::fabs (2.0f * p2 / windowLength - 1.0f);

        if (++writePos >= length)
            writePos = 0;

        return t1 * g1 + t2 * g2;
    }
};

struct Reverb
{
    struct Settings
    {
        float size = 0.6f;
        float decay = 0.7f;
        float damp = 0.5f;
        float predelayMs = 20.0f;
        float shimmer = 0.0f;
    };

    int lineLength = 0;
    std::array<std::vector<float>, 4> lines;
    std::vector<float> predelayBuffer;
    std::array<int, 4> lineWritePos {};
    int predelayWritePos = 0;
    int predelaySamples = 0;
    std::array<float, 4> baseLengths {};
    std::array<float, 4> lengths {};
    std::array<float, 4> lfoPhases {};
    std::array<OnePole, 4> damping;
    PitchShifter shifter;
    // Follows the shifter's DC so it can be taken out: a constant passes the octave shifter
    // unchanged, and with enough shimmer it would otherwise latch the loop at a fixed offset.
    OnePole shimmerDc;
    float decay = 0.0f;
    float shimmerAmount = 0.0f;
    float shimmerFeed = 0.0f;
    float lfoIncrement = 0.0f;
    double sampleRate = 44100.0;
    InstructionSet instructionSet = InstructionSet::portable;
    ClearRun clearLineWrites; // of all four lines
    ClearRun clearPredelayWrites;

    // Spread starting phases so the four lines never swing together.
    static constexpr std::array<float, 4> startPhases { 0.0f, 1.7f, 3.4f, 5.1f };

    void prepare (const ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        instructionSet = spec.instructionSet;

        // Unrelated delays (37, 29, 47, 53 ms) keep the echoes from piling up on a common period.
        static constexpr std::array<float, 4> baseSeconds { 0.037f, 0.029f, 0.047f, 0.053f };
        lineLength = (int) (sampleRate * 0.12) + 8;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            lines[i].assign ((size_t) lineLength, 0.0f);
            lineWritePos[i] = 0;
            baseLengths[i] = (float) sampleRate * baseSeconds[i];
            lengths[i] = baseLengths[i];
            damping[i].reset();
            lfoPhases[i] = startPhases[i];
        }

        predelayBuffer.assign ((size_t) ((int) (sampleRate * 0.25) + 8), 0.0f);
        predelayWritePos = 0;
        predelaySamples = 0;
        clearLineWrites.fill (lineLength);
        clearPredelayWrites.fill ((int) predelayBuffer.size());

        shifter.prepare (sampleRate);
        shimmerDc.reset();
        shimmerDc.setCutoff (10.0f, (float) sampleRate);

        shimmerFeed = 0.0f;
        // 2 pi x 0.9 Hz: a slow swing that smears the lines' resonances.
        lfoIncrement = 5.6548667f / (float) sampleRate;
    }

    // Silence in the lines, the predelay and the shifter, the lines' swing back at its start; the
    // block settings stay.
    void reset() noexcept
    {
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::fill (lines[i].begin(), lines[i].end(), 0.0f);
            lineWritePos[i] = 0;
            damping[i].reset();
            lfoPhases[i] = startPhases[i];
        }
        std::fill (predelayBuffer.begin(), predelayBuffer.end(), 0.0f);
        predelayWritePos = 0;
        shifter.reset();
        shimmerDc.reset();
        shimmerFeed = 0.0f;
        clearLineWrites.fill (lineLength);
        clearPredelayWrites.fill ((int) predelayBuffer.size());
    }

    // Below this amount the shifter stands still and keeps its contents for later.
    bool shimmerRuns() const noexcept { return shimmerAmount > 0.0001f; }

    // Whether silence in gives silence out: the lines and the predelay hold only zeros, the
    // dampings and the shimmer's feed rest at zero, and a running shifter holds only zeros with its
    // DC filter at rest. Then every frame's output is +0, and +0 is what every line is written.
    bool isQuiet() const noexcept
    {
        const bool linesQuiet = clearLineWrites.holdsOnlyZeros (lineLength)
                                && clearPredelayWrites.holdsOnlyZeros ((int) predelayBuffer.size())
                                && std::all_of (damping.begin(), damping.end(),
                                                [] (const OnePole& f) { return f.state == 0.0f; })
                                && shimmerFeed == 0.0f && std::isfinite (decay) && std::isfinite (shimmerAmount);
        return linesQuiet
               && (! shimmerRuns() || (shifter.clearWrites.holdsOnlyZeros (shifter.length) && shimmerDc.state == 0.0f));
    }

    // What process() does to a quiet reverb's state over n frames of +0: the write points and the
    // lines' swing move on (the swing exactly as frame by frame), the filters settle at +0.
    void skipQuiet (int n) noexcept
    {
        if (n <= 0)
            return;
        for (size_t line = 0; line < lines.size(); ++line)
        {
            lfoPhases[line] = stepAhead (lfoPhases[line], lfoIncrement, n, -std::numeric_limits<double>::infinity(),
                                         (double) kTwoPi, [this] (float phase) {
                                             phase += lfoIncrement;
                                             return phase > kTwoPi ? phase - kTwoPi : phase;
                                         });
            lineWritePos[line] = (int) (((long long) lineWritePos[line] + n) % lineLength);
            damping[line].state = 0.0f;
        }
        predelayWritePos = (int) (((long long) predelayWritePos + n) % (long long) predelayBuffer.size());
        if (shimmerRuns())
        {
            shifter.skipQuiet (n);
            shimmerDc.state = 0.0f;
        }
        shimmerFeed = 0.0f;
        clearLineWrites.note (true, n, lineLength);
        clearPredelayWrites.note (true, n, (int) predelayBuffer.size());
    }

    void setParameters (const Settings& settings) noexcept
    {
        const auto sr = (float) sampleRate;

        const float size = std::clamp (settings.size, 0.0f, 1.0f);
        decay = std::clamp (settings.decay, 0.0f, 1.0f) * 0.43f + 0.55f;
        shimmerAmount = std::clamp (settings.shimmer, 0.0f, 1.0f);

        const auto predelayCapacity = (float) predelayBuffer.size();
        predelaySamples = (int) std::min (std::max (settings.predelayMs * 0.001f * sr, 0.0f), predelayCapacity - 4.0f);

        const float cutoff = (1.0f - std::clamp (settings.damp, 0.0f, 1.0f)) * 11000.0f + 600.0f;
        for (auto& filter : damping)
            filter.setCutoff (cutoff, sr);

        const float scale = size * 1.3f + 0.5f;
        for (size_t i = 0; i < lengths.size(); ++i)
            lengths[i] = std::min (std::max (baseLengths[i] * scale, 8.0f), (float) lineLength - 6.0f);
    }

    StereoSample process (float inL, float inR) noexcept
    {
        StereoSample out;
        process (&inL, &inR, &out.left, &out.right, 1);
        return out;
    }

    // process() for every frame of a block.
    void process (const float* inL, const float* inR, float* outL, float* outR, int numFrames) noexcept
    {
        dispatch (instructionSet, [&]() MV_INLINE_BODY { processFrames (inL, inR, outL, outR, numFrames); });
    }

    // The line state is held in locals for the whole block, and the line modulation of a stretch of
    // frames is worked out first, in one tight loop of sines.
    MV_INLINE_BODY void processFrames (const float* inL, const float* inR, float* outL, float* outR, int numFrames) noexcept
    {
        // The four lines side by side, one in each lane.
        Floats4 phases = { lfoPhases[0], lfoPhases[1], lfoPhases[2], lfoPhases[3] };
        Floats4 states = { damping[0].state, damping[1].state, damping[2].state, damping[3].state };
        Ints4 writePositions = { lineWritePos[0], lineWritePos[1], lineWritePos[2], lineWritePos[3] };
        const Floats4 coeffs = { damping[0].coeff, damping[1].coeff, damping[2].coeff, damping[3].coeff };
        const Floats4 delays = { lengths[0], lengths[1], lengths[2], lengths[3] };
        float* const lineData[4] = { lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data() };
        const auto predelayCapacity = (int) predelayBuffer.size();
        const bool shimmering = shimmerRuns();

        // More shimmer means more energy re-entering through the shifter, so the loop gain backs off.
        const float g = decay * (1.0f - 0.4f * shimmerAmount);

        // With every delay in the range the settings give it (8 to lineLength - 6 frames, then
        // ±3 of swing), no frame reads what any of the three frames before it wrote. So four
        // frames in a row can all be read before any of them is written, and their limiters run
        // side by side; lines set up otherwise go one frame at a time.
        const auto [shortest, longest] = std::minmax ({ lengths[0], lengths[1], lengths[2], lengths[3] });
        const int batchSize = shortest >= 8.0f && longest <= (float) lineLength - 6.0f ? 4 : 1;

        constexpr int kStretch = 64;
        std::array<Floats4, kStretch> swings;
        for (int done = 0; done < numFrames; done += kStretch)
        {
            const int n = std::min (kStretch, numFrames - done);
            for (int i = 0; i < n; ++i)
            {
                phases += lfoIncrement;
                phases = phases > kTwoPi ? phases - kTwoPi : phases;
                swings[(size_t) i] = phases;
            }
            for (int i = 0; i < n; ++i)
                swings[(size_t) i] = sinOfPhase4 (swings[(size_t) i]);

            for (int i = 0; i < n; i += batchSize)
            {
                const int batch = std::min (batchSize, n - i);
                std::array<Floats4, 4> drives;
                std::array<Ints4, 4> positions;
                for (int j = 0; j < batch; ++j)
                {
                    const int frame = done + i + j;

                    // Written before it is read, so a predelay of 0 passes the sample straight through.
                    predelayBuffer[(size_t) predelayWritePos] = (inL[frame] + inR[frame]) * 0.5f;
                    int readPos = predelayWritePos - predelaySamples;
                    if (readPos < 0)
                        readPos += predelayCapacity;
                    float x = predelayBuffer[(size_t) readPos];
                    if (++predelayWritePos >= predelayCapacity)
                        predelayWritePos = 0;

                    if (shimmering)
                    {
                        const float shifted = shifter.process (shimmerFeed);
                        x += shimmerAmount * 0.8f * (shifted - shimmerDc.process (shifted));
                    }

                    const Floats4 readPositions = (__builtin_convertvector (writePositions, Floats4) - delays)
                                                  - 3.0f * swings[(size_t) (i + j)];
                    const Floats4 reads = readLinear4 (lineData, lineLength, readPositions);

                    // Hadamard mix: a + b + c + d, a - b + c - d, a + b - c - d, a - b - c + d.
                    const float a = reads[0], b = reads[1], c = reads[2], d = reads[3];
                    const Floats4 mixed = ((Floats4 { a, a, a, a } + Floats4 { b, -b, b, -b }) + Floats4 { c, c, -c, -c })
                                          + Floats4 { d, -d, -d, d };

                    // The four dampings, as OnePole::process does them.
                    states = (mixed * 0.5f) * (1.0f - coeffs) + coeffs * states;
                    drives[(size_t) j] = (g * states + x) * 0.6f;

                    positions[(size_t) j] = writePositions;
                    writePositions += 1;
                    writePositions = writePositions >= lineLength ? Ints4 {} : writePositions;

                    const float left = (a + c) * 0.5f;
                    const float right = (b + d) * 0.5f;
                    shimmerFeed = (left + right) * 0.5f;
                    outL[frame] = sanitize (left);
                    outR[frame] = sanitize (right);
                }

                // 1.6667 tanh (0.6 v) has unity slope at 0 and bounds the lines for any input.
                for (int j = 0; j < batch; ++j)
                {
                    const Floats4 written = sanitize4 (tanh4 (drives[(size_t) j]) * 1.6667f);
                    for (int line = 0; line < 4; ++line)
                        lineData[line][positions[(size_t) j][line]] = written[line];
                }
            }
        }

        for (int line = 0; line < 4; ++line)
        {
            lfoPhases[(size_t) line] = phases[line];
            damping[(size_t) line].state = states[line];
            lineWritePos[(size_t) line] = writePositions[line];
        }

        bool linesClear = true;
        for (int line = 0; line < 4; ++line)
            linesClear = linesClear && lastWritesClear (lineData[line], lineLength, writePositions[line], numFrames);
        clearLineWrites.note (linesClear, numFrames, lineLength);
        clearPredelayWrites.note (lastWritesClear (predelayBuffer.data(), predelayCapacity, predelayWritePos, numFrames),
                                  numFrames, predelayCapacity);
        if (shimmering)
            shifter.clearWrites.note (lastWritesClear (shifter.buffer.data(), shifter.length, shifter.writePos, numFrames),
                                      numFrames, shifter.length);
    }
};

} // namespace mv
