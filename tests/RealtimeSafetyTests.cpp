#include "RealtimeScenarios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts every allocation and every release made by the thread that runs processBlock while it is
// armed: global operator new and delete in all their forms, and malloc, calloc, realloc, the aligned
// allocators and free, which glibc lets a program replace and forward to its own. Only the armed
// thread counts: the framework's timer thread allocates whenever it likes and is not the audio
// thread, and nothing on the audio path hands work to another thread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define MISTVALE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        #define MISTVALE_COUNTS_ALLOCATIONS 0
    #endif
#endif
#if ! defined(MISTVALE_COUNTS_ALLOCATIONS) && defined(__linux__) && defined(__GLIBC__)
    #define MISTVALE_COUNTS_ALLOCATIONS 1
#endif

#if MISTVALE_COUNTS_ALLOCATIONS

namespace
{
thread_local bool armed = false;
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };

inline void noteAllocation() noexcept
{
    if (armed)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteRelease (void* p) noexcept
{
    if (armed && p != nullptr)
        releases.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t) noexcept;
void* __libc_calloc (size_t, size_t) noexcept;
void* __libc_realloc (void*, size_t) noexcept;
void* __libc_memalign (size_t, size_t) noexcept;
void __libc_free (void*) noexcept;

void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    noteRelease (p);
    __libc_free (p);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}
}

namespace
{
void* allocate (size_t size, size_t alignment = 0)
{
    noteAllocation();
    void* p = alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size == 0 ? 1 : size)
                                                     : __libc_malloc (size == 0 ? 1 : size);
    return p;
}

void release (void* p) noexcept
{
    noteRelease (p);
    __libc_free (p);
}

void* allocateOrThrow (size_t size, size_t alignment = 0)
{
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (size_t size, std::align_val_t a) { return allocateOrThrow (size, (size_t) a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateOrThrow (size, (size_t) a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (size_t) a); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (size_t) a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, size_t) noexcept { release (p); }
void operator delete[] (void* p, size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

namespace
{
struct Counts
{
    long allocations = 0;
    long releases = 0;
};

// Counts what fn allocates and releases on this thread.
template <typename Fn>
Counts countDuring (Fn&& fn)
{
    const auto a0 = allocations.load();
    const auto r0 = releases.load();
    armed = true;
    fn();
    armed = false;
    return { allocations.load() - a0, releases.load() - r0 };
}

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

// The audio thread never allocates or frees, whatever the settings, the freeze mode, the
// automation, the channel count and the play head do.
TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    for (const auto& s : mvtest::realtimeScenarios())
    {
        SCOPED_TRACE (s.name);
        Counts total;
        const auto outcome = mvtest::runRealtimeScenario (s, [&] (MistvaleProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                                  juce::MidiBuffer& midi) {
            const auto counts = countDuring ([&] { processor.processBlock (buffer, midi); });
            total.allocations += counts.allocations;
            total.releases += counts.releases;
        });

        EXPECT_EQ (total.allocations, 0);
        EXPECT_EQ (total.releases, 0);
        EXPECT_TRUE (outcome.reached (s)) << "most grains " << outcome.mostGrains << ", spectral " << outcome.everSpectral
                                          << ", time freeze " << outcome.everTimeFrozen;
    }
}

#else

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    GTEST_SKIP() << "allocation counting needs glibc and no sanitizer";
}

#endif
