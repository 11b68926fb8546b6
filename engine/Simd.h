#pragma once

// The instruction sets the engine runs on, the one place a loop picks its form, and the
// floating-point mode the engine runs in.
//
// The busiest loops (the voices, the spectral bins, the delay, the reverb, the engine's own chain)
// have a second form for processors with AVX2. Mostly it is the very same source compiled a second
// time under MV_AVX2, which adds AVX2's encodings and wider registers and nothing else: never FMA,
// and the engine library is built with -ffp-contract=off, so no a + b * c is ever fused into one
// rounding. Every lane then does the same IEEE operations in the same order, and both forms give
// the same bits. The set is chosen once, in the ProcessSpec a stage is prepared with.

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
    #include <xmmintrin.h>
#endif

// On x86 with GCC or Clang the engine has its AVX2 forms.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    #define MV_HAS_AVX2_FORMS 1
    #define MV_AVX2 __attribute__ ((target ("avx2")))
#else
    #define MV_HAS_AVX2_FORMS 0
    #define MV_AVX2
#endif

// A body that is compiled into each form that runs it (a lambda marked so, or a loop's helper).
#define MV_INLINE_BODY __attribute__ ((always_inline))

namespace mv
{

enum class InstructionSet
{
    portable, // what every processor of the architecture runs
    avx2
};

// Whether this processor runs the set.
inline bool supports (InstructionSet set) noexcept
{
    if (set == InstructionSet::portable)
        return true;
#if MV_HAS_AVX2_FORMS
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// The set the engine prefers on this processor.
inline InstructionSet preferredInstructionSet() noexcept
{
    return supports (InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::portable;
}

// Every set this processor runs, the portable one first.
inline std::vector<InstructionSet> supportedInstructionSets()
{
    std::vector<InstructionSet> sets { InstructionSet::portable };
    if (supports (InstructionSet::avx2))
        sets.push_back (InstructionSet::avx2);
    return sets;
}

inline const char* nameOf (InstructionSet set) noexcept { return set == InstructionSet::avx2 ? "AVX2" : "portable"; }

#if MV_HAS_AVX2_FORMS
template <typename Body>
MV_AVX2 inline auto runWithAvx2 (Body& body)
{
    return body();
}
#endif

// Runs the portable form or the AVX2 form, as the set asks. Given one body (marked MV_INLINE_BODY,
// so that each form compiles it in), both forms are that body; a loop whose AVX2 form is written
// apart (the voices' eight lanes) gives both.
template <typename Portable, typename Wide>
inline auto dispatch (InstructionSet set, Portable&& portable, [[maybe_unused]] Wide&& wide)
{
#if MV_HAS_AVX2_FORMS
    if (set == InstructionSet::avx2)
        return wide();
#endif
    (void) set;
    return portable();
}

template <typename Body>
inline auto dispatch (InstructionSet set, Body&& body)
{
#if MV_HAS_AVX2_FORMS
    return dispatch (set, body, [&body] { return runWithAvx2 (body); });
#else
    (void) set;
    return body();
#endif
}

// While it lives, numbers too small to be normal are flushed to zero, in results and in operands
// (x86: FTZ and DAZ; ARM: FZ): a decaying tail would otherwise run the slow subnormal arithmetic,
// and every render, the plug-in's and the tests', computes the same values.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u);
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const uint64_t flushing = saved | (1u << 24);
        asm volatile ("msr fpcr, %0" : : "r"(flushing));
#endif
    }

    ~ScopedFlushToZero()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
#if defined(__aarch64__)
    uint64_t saved = 0;
#else
    unsigned int saved = 0;
#endif
};

// Four floats in one vector register (a GCC and Clang extension): lanes are read and written
// like an array, arithmetic works on all four at once.
using Floats4 = float __attribute__ ((vector_size (16)));
using Ints4 = int32_t __attribute__ ((vector_size (16)));
using UInts4 = uint32_t __attribute__ ((vector_size (16)));

// Four doubles (and four 64-bit integers) in one vector: one register with AVX, two halves without.
using Doubles4 = double __attribute__ ((vector_size (32)));
using Longs4 = int64_t __attribute__ ((vector_size (32)));
using ULongs4 = uint64_t __attribute__ ((vector_size (32)));

} // namespace mv
