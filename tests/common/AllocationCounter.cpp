/*
 * Replaces malloc, calloc, realloc, free, the aligned allocators and every global new and delete
 * form with hooks that bump counters and then forward to glibc's own __libc_ entry points. A call
 * counts only on a thread whose thread_local armed flag is set, and only when the hook is not
 * itself inside backtrace. A counted call also counts for the watched module when any return
 * address on its stack falls in that module's loaded segments. The first few counted calls can
 * also keep their stacks. watchModule and recordCallSites run backtrace once while unarmed, so the
 * unwinder's own first-use allocations happen before counting starts.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if MISTVALE_COUNTS_ALLOCATIONS

    #include <execinfo.h>
    #include <link.h>
    #include <unistd.h>

    #include <cstring>

namespace
{
thread_local bool armed = false;
// Without this flag, an allocation made by backtrace inside a hook would re-enter the hook and be
// counted, or recurse.
thread_local bool inHook = false; // a call made by the hook itself (recording a stack) is not counted
// Shared by all threads and updated with relaxed adds, since only the totals are read.
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };
std::atomic<long> moduleAllocations { 0 };
std::atomic<long> moduleReleases { 0 };

// The watched module's loaded segments, set before any thread is armed.
constexpr int kMaxSegments = 16;
// Written by watchModule and read by every hook without synchronisation, so it must be set before
// any thread is armed.
int numSegments = 0;
uintptr_t segmentStart[kMaxSegments];
uintptr_t segmentEnd[kMaxSegments];

// Walks up to 64 return addresses and checks each against each segment's half-open range. For
// example, with a segment of [0x1000, 0x3000), a frame at 0x2abc makes the call count for the
// module.
bool fromWatchedModule() noexcept
{
    if (numSegments == 0)
        return false;
    void* frames[64];
    inHook = true;
    const int depth = backtrace (frames, 64);
    inHook = false;
    for (int f = 0; f < depth; ++f)
        for (int s = 0; s < numSegments; ++s)
            if ((uintptr_t) frames[f] >= segmentStart[s] && (uintptr_t) frames[f] < segmentEnd[s])
                return true;
    return false;
}

// The first counted calls' stacks, written only by an armed thread.
constexpr int kMaxSites = 8;
constexpr int kMaxFrames = 32;
std::atomic<bool> recording { false };
std::atomic<int> sitesTaken { 0 };
void* siteFrames[kMaxSites][kMaxFrames];
int siteDepth[kMaxSites];
bool siteIsRelease[kMaxSites];

void recordSite (bool release) noexcept
{
    if (! recording.load (std::memory_order_relaxed))
        return;
    // The slot is reserved atomically, and sitesTaken keeps growing past kMaxSites. Later calls
    // write nothing, and printCallSites caps the count it reads.
    const int slot = sitesTaken.fetch_add (1, std::memory_order_relaxed);
    if (slot >= kMaxSites)
        return;
    inHook = true;
    siteDepth[slot] = backtrace (siteFrames[slot], kMaxFrames);
    siteIsRelease[slot] = release;
    inHook = false;
}

inline void noteAllocation() noexcept
{
    if (armed && ! inHook)
    {
        allocations.fetch_add (1, std::memory_order_relaxed);
        if (fromWatchedModule())
            moduleAllocations.fetch_add (1, std::memory_order_relaxed);
        recordSite (false);
    }
}

inline void noteRelease (void* p) noexcept
{
    // free(nullptr) is not counted as a release.
    if (armed && ! inHook && p != nullptr)
    {
        releases.fetch_add (1, std::memory_order_relaxed);
        if (fromWatchedModule())
            moduleReleases.fetch_add (1, std::memory_order_relaxed);
        recordSite (true);
    }
}
} // namespace

extern "C"
{
// The replaced functions forward to these, so they never call back into themselves.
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
    // realloc always counts as one allocation, whether it grows, shrinks or is given a null
    // pointer.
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
    // Served by memalign, which glibc's free can release.
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    // The call is counted before its arguments are checked. Alignment must be a power of two of at
    // least pointer size: with 8-byte pointers, 16 passes, while 12 fails because 12 & 11 is 8.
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
    // A size of 0 becomes 1, so new returns a distinct non-null pointer. Alignments above
    // max_align_t, such as 64 where that is 16, go to memalign.
    return alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size == 0 ? 1 : size)
                                                  : __libc_malloc (size == 0 ? 1 : size);
}

void release (void* p) noexcept
{
    noteRelease (p);
    __libc_free (p);
}

void* allocateOrThrow (size_t size, size_t alignment = 0)
{
    // Only a null result from glibc becomes bad_alloc. The nothrow forms return that null instead.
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
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (size_t) a);
}
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (size_t) a);
}

// Every delete form ignores the size and alignment it is given, because glibc's free releases both
// malloc and memalign blocks.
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

namespace alloc
{
void arm() noexcept { armed = true; }
void disarm() noexcept { armed = false; }

// Sums every thread's armed stretches. It is not a per-thread figure, which is why countDuring
// takes a difference.
Counts total() noexcept
{
    return { allocations.load(), releases.load(), moduleAllocations.load(), moduleReleases.load() };
}

bool watchModule (const char* pathPart)
{
    // The first backtrace loads the unwinder, which allocates: do it here, unarmed.
    void* frames[4];
    backtrace (frames, 4);

    struct Search
    {
        const char* name;
        int found = 0;
    } search { pathPart };

    // Cleared before the search, so a failed search leaves no module watched.
    numSegments = 0;
    // The callback is a captureless lambda, so it converts to the function pointer dl_iterate_phdr
    // expects. Returning 1 stops at the first object whose path contains pathPart.
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data) {
            auto& wanted = *static_cast<Search*> (data);
            if (info->dlpi_name == nullptr || std::strstr (info->dlpi_name, wanted.name) == nullptr)
                return 0;
            for (int i = 0; i < info->dlpi_phnum && numSegments < kMaxSegments; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                {
                    // The load bias plus the segment's virtual address gives its runtime start.
                    // Only PT_LOAD segments are kept, at most 16 of them.
                    segmentStart[numSegments] = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    segmentEnd[numSegments] = segmentStart[numSegments] + info->dlpi_phdr[i].p_memsz;
                    ++numSegments;
                }
            ++wanted.found;
            return 1;
        },
        &search);
    return search.found > 0;
}

void recordCallSites (bool on) noexcept
{
    if (on)
    {
        // The first backtrace loads the unwinder, which allocates: do it here, unarmed.
        void* frames[4];
        backtrace (frames, 4);
        // Reset only when recording is turned on. Turning it off keeps the stacks so they can be
        // printed afterwards.
        sitesTaken = 0;
    }
    recording = on;
}

int printCallSites (int fd) noexcept
{
    const int taken = sitesTaken.load() < kMaxSites ? sitesTaken.load() : kMaxSites;
    for (int i = 0; i < taken; ++i)
    {
        const char* heading = siteIsRelease[i] ? "-- a release, from:\n" : "-- an allocation, from:\n";
        if (write (fd, heading, std::strlen (heading)) < 0)
            return i;
        backtrace_symbols_fd (siteFrames[i], siteDepth[i], fd);
    }
    return taken;
}
} // namespace alloc

#else

namespace alloc
{
// Where the hooks are not built, every function does nothing and every count stays zero.
void arm() noexcept {}
void disarm() noexcept {}
Counts total() noexcept { return {}; }
bool watchModule (const char*) { return false; }
void recordCallSites (bool) noexcept {}
int printCallSites (int) noexcept { return 0; }
} // namespace alloc

#endif
