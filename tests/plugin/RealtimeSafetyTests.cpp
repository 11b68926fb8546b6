#include "AllocationCounter.h"
#include "RealtimeScenarios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

using mv::MistvaleProcessor;

// The counters (tests/common/AllocationCounter.cpp, shared with mistvale-host) replace operator new and delete
// and the malloc family for this program and count what the armed thread allocates and releases.
#if MISTVALE_COUNTS_ALLOCATIONS

namespace
{
using alloc::Counts;
using alloc::countDuring;

// Keeps the compiler from proving an allocation unused and removing it.
void* volatile sink = nullptr;

struct alignas (64) Aligned
{
    float values[16];
};

} // namespace

// The counters must see every kind of allocation, or a zero proves nothing.
TEST (RealtimeSafety, CountersSeeEveryKindOfAllocation)
{
    struct Case
    {
        const char* what;
        std::function<void()> fn;
        long allocations;
        long releases;
    };

    // clang-format off
    const Case cases[] = {
        { "malloc and free", [] { sink = std::malloc (24); std::free (sink); }, 1, 1 },
        { "calloc", [] { sink = std::calloc (3, 8); std::free (sink); }, 1, 1 },
        { "realloc", [] { sink = std::malloc (8); sink = std::realloc (sink, 100000); std::free (sink); }, 2, 1 },
        { "aligned_alloc", [] { sink = aligned_alloc (64, 128); std::free (sink); }, 1, 1 },
        { "posix_memalign", [] { void* p = nullptr; (void) posix_memalign (&p, 64, 128); sink = p; std::free (p); }, 1, 1 },
        { "new and delete", [] { auto* p = new int (3); sink = p; delete p; }, 1, 1 },
        { "new[] and delete[]", [] { auto* p = new float[100]; sink = p; delete[] p; }, 1, 1 },
        { "nothrow new", [] { auto* p = new (std::nothrow) double (1.0); sink = p; delete p; }, 1, 1 },
        { "aligned new", [] { auto* p = new Aligned(); sink = p; delete p; }, 1, 1 },
        { "aligned new[]", [] { auto* p = new Aligned[3]; sink = p; delete[] p; }, 1, 1 },
        { "a growing vector", [] { std::vector<int> v; for (int i = 0; i < 5; ++i) v.push_back (i); sink = v.data(); }, 4, 4 },
        { "a string", [] { juce::String s ("a string that needs the heap"); sink = (void*) s.toRawUTF8(); }, 1, 1 },
        { "nothing", [] { sink = nullptr; }, 0, 0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto counts = countDuring (c.fn);
        EXPECT_EQ (counts.allocations, c.allocations);
        EXPECT_EQ (counts.releases, c.releases);
    }

    // Preparing sizes every buffer of the engine: the counters see that too.
    MistvaleProcessor processor;
    const auto preparing = countDuring ([&] { processor.prepareToPlay (48000.0, 512); });
    EXPECT_GT (preparing.allocations, 10);

    // Only the armed thread counts: of a hundred allocations on another thread, none is seen here,
    // only the thread object made here.
    const auto elsewhere = countDuring ([] {
        std::thread ([] {
            for (int i = 0; i < 100; ++i)
            {
                sink = std::malloc (16);
                std::free (sink);
            }
        }).join();
    });
    EXPECT_GE (elsewhere.allocations, 1);
    EXPECT_LE (elsewhere.allocations, 2);
}

// The counters tell the calls made from one loaded library (mistvale-host watches the plug-in's
// binary) from the rest: here the C++ library growing a string, against plain malloc from this program.
TEST (RealtimeSafety, CountersTellALibrarysCallsFromTheRest)
{
    auto growString = [] {
        std::string text;
        text.append (100, 'x'); // grown inside libstdc++, which calls operator new
        sink = text.data();
    };

    ASSERT_TRUE (alloc::watchModule ("libstdc++"));
    const auto throughLibrary = countDuring (growString);
    const auto direct = countDuring ([] {
        sink = std::malloc (256);
        std::free (sink);
    });
    EXPECT_FALSE (alloc::watchModule ("no library by this name"));
    const auto unwatched = countDuring (growString);

    EXPECT_EQ (throughLibrary.allocations, 1);
    EXPECT_EQ (throughLibrary.moduleAllocations, 1);
    EXPECT_EQ (direct.allocations, 1);
    EXPECT_EQ (direct.moduleAllocations, 0);
    EXPECT_EQ (direct.moduleReleases, 0);
    EXPECT_EQ (unwatched.allocations, 1);
    EXPECT_EQ (unwatched.moduleAllocations, 0);
}

// The audio thread never allocates or frees, whatever the settings, the freeze mode, the
// automation, the channel count and the play head do.
TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    for (const auto& s : mvtest::realtimeScenarios())
    {
        SCOPED_TRACE (s.name);
        Counts total;
        const auto outcome = mvtest::runRealtimeScenario (s, [&] (MistvaleProcessor& processor,
                                                                  juce::AudioBuffer<float>& buffer,
                                                                  juce::MidiBuffer& midi) {
            const auto counts = countDuring ([&] { processor.processBlock (buffer, midi); });
            total.allocations += counts.allocations;
            total.releases += counts.releases;
        });

        EXPECT_EQ (total.allocations, 0);
        EXPECT_EQ (total.releases, 0);
        EXPECT_TRUE (outcome.reached (s))
            << "most grains " << outcome.mostGrains << ", spectral " << outcome.everSpectral << ", time freeze "
            << outcome.everTimeFrozen << ", quiet " << outcome.everQuiet;
    }
}

#else

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    GTEST_SKIP() << "allocation counting needs glibc and no sanitizer";
}

#endif
