#include "SpectralFreeze.h"

#include "DspCommon.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace mv
{

namespace
{
// Four overlapping Hann frames sum to about 2; this keeps the resynthesis near the captured level.
constexpr float kOverlapGain = 0.6667f;

// Radians of random phase drift per bin and hop: enough to keep the texture alive,
// too little to smear the captured pitch.
constexpr float kPhaseJitter = 0.015f;

// Sine and cosine of four phases in double precision, for the caller to round once to float: for
// phases below 2^31 in magnitude that gives the correctly rounded values, which the C library's
// single-precision functions match to within one unit in the last place. The phases grow without
// bound, so the quarter turns come off with pi/2 in three parts, the first two short enough that
// their products with any whole number of quarter turns below 2^31 are exact.
inline void sinCos (const Doubles4& phase, Doubles4& sines, Doubles4& cosines) noexcept
{
    constexpr double kRounder = 6755399441055744.0;                   // 1.5 × 2^52: adding it rounds to an integer
    const Doubles4 shifted = phase * 0x1.45f306dc9c883p-1 + kRounder; // 2/pi
    const Doubles4 k = shifted - kRounder;
    const Doubles4 r = ((phase - k * 0x1.921fbp+0) - k * 0x1.5110bp-22) - k * 0x1.18469898cc517p-44;

    // Taylor series on |r| <= pi/4, to the 13th and 14th power: below 3e-14 from the exact values.
    const Doubles4 r2 = r * r;
    // clang-format off
    const Doubles4 s = r + r * r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0
                           + r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0))))));
    const Doubles4 c = 1.0 + r2 * (-1.0 / 2.0 + r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0
                           + r2 * (-1.0 / 3628800.0 + r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0)))))));
    // clang-format on

    // k mod 4 sits in the low bits of the shifted value: in odd quarters sine and cosine trade
    // places (a mask of all ones from the lowest bit), and the signs follow the quadrant.
    const Longs4 quadrant = (Longs4) shifted;
    const Longs4 odd = -(quadrant & 1);
    const Longs4 sine = ((Longs4) c & odd) | ((Longs4) s & ~odd);
    const Longs4 cosine = ((Longs4) s & odd) | ((Longs4) c & ~odd);
    sines = (Doubles4) (sine ^ (Longs4) ((ULongs4) (quadrant & 2) << 62));
    cosines = (Doubles4) (cosine ^ (Longs4) ((ULongs4) ((quadrant + 1) & 2) << 62));
}

// Bins first … end - 1 of a frame, four at a time, from their magnitudes and phases.
MV_INLINE_BODY inline void makeBins (const float* magnitudes, const float* phases, float* frame, int first, int end) noexcept
{
    for (int k = first; k < end; k += 4)
    {
        const int count = std::min (4, end - k);
        Doubles4 sines, cosines;
        sinCos (Doubles4 { phases[k], count > 1 ? phases[k + 1] : 0.0f, count > 2 ? phases[k + 2] : 0.0f,
                           count > 3 ? phases[k + 3] : 0.0f },
                sines, cosines);

        for (int j = 0; j < count; ++j)
        {
            const int bin = k + j;
            frame[2 * bin] = magnitudes[bin] * (float) cosines[j];
            frame[2 * bin + 1] = magnitudes[bin] * (float) sines[j];
        }
    }
}

// FFTW's planner is not thread-safe, and two processors may be prepared at the same time.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

FrameTransform::FrameTransform (int order) : size (1 << order)
{
    const std::lock_guard<std::mutex> guard (plannerLock());

    // One complex bin more than half the frame, as FFTW lays out a real spectrum.
    real = fftwf_alloc_real ((size_t) size + 2);
    bins = fftwf_alloc_real ((size_t) size + 2);
    std::fill (real, real + size + 2, 0.0f);
    std::fill (bins, bins + size + 2, 0.0f);

    // Estimated, not measured, plans are the same on every run; without buffering they run
    // without touching the heap.
    const auto flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    auto* complexBins = reinterpret_cast<fftwf_complex*> (bins);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, real, complexBins, flags);
    inversePlan = fftwf_plan_dft_c2r_1d (size, complexBins, real, flags);
}

FrameTransform::~FrameTransform()
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    fftwf_destroy_plan (forwardPlan);
    fftwf_destroy_plan (inversePlan);
    fftwf_free (real);
    fftwf_free (bins);
}

void FrameTransform::performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies) noexcept
{
    std::copy (data, data + size, real);
    fftwf_execute (forwardPlan);
    std::copy (bins, bins + size + 2, data);

    // The upper half of a real signal's spectrum is the mirrored conjugate of the lower half.
    if (! ignoreNegativeFrequencies)
    {
        for (int k = size / 2 + 1; k < size; ++k)
        {
            data[2 * k] = data[2 * (size - k)];
            data[2 * k + 1] = -data[2 * (size - k) + 1];
        }
    }
}

void FrameTransform::performRealOnlyInverseTransform (float* data) noexcept
{
    std::copy (data, data + size + 2, bins);
    fftwf_execute (inversePlan);

    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        data[i] = real[i] * scale;
}

void SpectralFreeze::prepare (const ProcessSpec& spec)
{
    fftOrder = 11;
    fftSize = 1 << fftOrder;
    hopSize = 512;

    fft = std::make_unique<FrameTransform> (fftOrder);
    instructionSet = spec.instructionSet;

    window.assign ((size_t) fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * kTwoPi / (float) (fftSize - 1));

    inputRing.assign ((size_t) fftSize, 0.0f);

    fftData.assign ((size_t) (2 * fftSize), 0.0f);

    const auto numBins = (size_t) (fftSize / 2 + 1);
    magnitudes.assign (numBins, 0.0f);
    phases.assign (numBins, 0.0f);
    phaseSteps.assign (numBins, 0.0f);
    for (size_t k = 0; k < numBins; ++k)
        phaseSteps[k] = ((float) hopSize * kTwoPi) * (float) k / (float) fftSize;

    outputSize = 2 * fftSize;
    outputRing.assign ((size_t) outputSize, 0.0f);

    nextPhases.assign (numBins, 0.0f);
    nextFrame.assign ((size_t) fftSize + 2, 0.0f);

    reset();
}

void SpectralFreeze::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (fftData.begin(), fftData.end(), 0.0f);
    std::fill (magnitudes.begin(), magnitudes.end(), 0.0f);
    std::fill (phases.begin(), phases.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    std::fill (nextPhases.begin(), nextPhases.end(), 0.0f);
    std::fill (nextFrame.begin(), nextFrame.end(), 0.0f);
    nextStep = 0;
    inputPos = 0;
    outputWritePos = 0;
    outputReadPos = 0;
    hopCountdown = 0;
    active = false;
    captureRequested = false;
    rngState = seed;
    nextRngState = seed;
}

void SpectralFreeze::capture() noexcept
{
    // Oldest stored sample first, so the frame reads forward in time.
    for (int i = 0; i < fftSize; ++i)
    {
        int j = inputPos + i;
        if (j >= fftSize)
            j -= fftSize;
        fftData[(size_t) i] = inputRing[(size_t) j] * window[(size_t) i];
    }

    // Only bins 0 … size/2 are kept, so the mirrored upper half is never made.
    fft->performRealOnlyForwardTransform (fftData.data(), true);

    // Magnitudes and phases four bins at a time; the last group is padded with empty bins.
    dispatch (instructionSet, [this]() MV_INLINE_BODY {
        const int numBins = fftSize / 2 + 1;
        for (int k = 0; k < numBins; k += 4)
        {
            const int count = std::min (4, numBins - k);
            Floats4 re {}, im {};
            for (int j = 0; j < count; ++j)
            {
                re[j] = fftData[(size_t) (2 * (k + j))];
                im[j] = fftData[(size_t) (2 * (k + j) + 1)];
            }

            const Floats4 angles = atan2Of4 (im, re);
            for (int j = 0; j < count; ++j)
            {
                magnitudes[(size_t) (k + j)] = std::sqrt (re[j] * re[j] + im[j] * im[j]);
                phases[(size_t) (k + j)] = angles[j];
            }
        }
    });

    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    outputWritePos = 0;
    outputReadPos = 0;
    hopCountdown = 0;
    nextStep = 0;
}

namespace
{
// The slices of one frame's preparation: its bins eight at a time, the inverse transform, then its
// windowing sixteen samples at a time (every slice a whole number of four-sample vectors).
constexpr int kBinsPerStep = 8;
constexpr int kWindowSamplesPerStep = 16;

int binSteps (int fftSize) noexcept { return (fftSize / 2 + kBinsPerStep) / kBinsPerStep; }
int preparationSteps (int fftSize) noexcept { return binSteps (fftSize) + 1 + fftSize / kWindowSamplesPerStep; }
} // namespace

void SpectralFreeze::runPreparationStep (int step) noexcept
{
    const int half = fftSize / 2;
    const int numBinSteps = binSteps (fftSize);

    if (step < numBinSteps)
    {
        if (step == 0)
            nextRngState = rngState;

        const int first = step * kBinsPerStep;
        const int end = std::min (first + kBinsPerStep, half + 1);
        for (int k = first; k < end; ++k)
        {
            const float jitter = 2.0f * nextRandom (nextRngState) - 1.0f;
            nextPhases[(size_t) k] = phases[(size_t) k] + (phaseSteps[(size_t) k] + jitter * kPhaseJitter);
        }

        // The inverse transform reads only bins 0 … size/2, so the mirrored upper half is never written.
        dispatch (instructionSet, [&]() MV_INLINE_BODY {
            makeBins (magnitudes.data(), nextPhases.data(), nextFrame.data(), first, end);
        });
        return;
    }

    if (step == numBinSteps)
    {
        fft->performRealOnlyInverseTransform (nextFrame.data());
        return;
    }

    const int first = (step - numBinSteps - 1) * kWindowSamplesPerStep;
    for (int i = first; i < first + kWindowSamplesPerStep; i += 4)
    {
        Floats4 frame, shape;
        std::memcpy (&frame, nextFrame.data() + i, sizeof (frame));
        std::memcpy (&shape, window.data() + i, sizeof (shape));
        const Floats4 windowed = sanitize4 (frame * shape * kOverlapGain);
        std::memcpy (nextFrame.data() + i, &windowed, sizeof (windowed));
    }
}

void SpectralFreeze::prepareNextFrame (int samplesIntoHop) noexcept
{
    // Bins from the first sample of the hop on, the transform at transformAt, the windowing after it.
    const int numBinSteps = binSteps (fftSize);
    const int numSteps = preparationSteps (fftSize);
    while (nextStep < numSteps)
    {
        const int due = nextStep < numBinSteps ? nextStep + 1 : transformAt + (nextStep - numBinSteps);
        if (due > samplesIntoHop)
            return;
        runPreparationStep (nextStep++);
    }
}

void SpectralFreeze::synthFrame() noexcept
{
    prepareNextFrame (std::numeric_limits<int>::max());

    // Overlap-add, four samples at a time: up to the end of the ring, then on from its start.
    const auto addFrame = [this] (int from, int to, float* ring) {
        for (int i = from; i < to; i += 4)
        {
            Floats4 windowed, sum;
            std::memcpy (&windowed, nextFrame.data() + i, sizeof (windowed));
            std::memcpy (&sum, ring + (i - from), sizeof (sum));
            sum += windowed;
            std::memcpy (ring + (i - from), &sum, sizeof (sum));
        }
    };

    const int beforeWrap = std::min (fftSize, outputSize - outputWritePos);
    addFrame (0, beforeWrap, outputRing.data() + outputWritePos);
    addFrame (beforeWrap, fftSize, outputRing.data());

    outputWritePos += hopSize;
    if (outputWritePos >= outputSize)
        outputWritePos -= outputSize;

    std::swap (phases, nextPhases);
    rngState = nextRngState;
    nextStep = 0;
}

float SpectralFreeze::processSample (float x) noexcept
{
    inputRing[(size_t) inputPos] = x;
    if (++inputPos >= fftSize)
        inputPos = 0;

    if (captureRequested)
    {
        capture();
        captureRequested = false;
    }

    if (! active)
        return x;

    if (--hopCountdown <= 0)
    {
        synthFrame();
        hopCountdown = hopSize;
    }
    else
    {
        prepareNextFrame (hopSize - hopCountdown);
    }

    const float y = outputRing[(size_t) outputReadPos];
    outputRing[(size_t) outputReadPos] = 0.0f;
    if (++outputReadPos >= outputSize)
        outputReadPos = 0;
    return y;
}

void SpectralFreeze::process (float* samples, int n) noexcept
{
    // Neither holding nor about to capture: the input is recorded and passed on as it is.
    if (! active && ! captureRequested)
    {
        for (int done = 0; done < n;)
        {
            const int count = std::min (n - done, fftSize - inputPos);
            std::copy (samples + done, samples + done + count, inputRing.data() + inputPos);
            done += count;
            inputPos += count;
            if (inputPos >= fftSize)
                inputPos = 0;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
        samples[i] = processSample (samples[i]);
}

} // namespace mv
