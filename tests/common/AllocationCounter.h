#pragma once

// Counts every allocation and every release made by one thread while it is armed: global operator new
// and delete in all their forms, and malloc, calloc, realloc, the aligned allocators and free, which
// glibc lets a program replace and forward to its own. Linking AllocationCounter.cpp into a program
// replaces them for the whole process, plug-ins it loads included. Only the armed thread counts: the
// framework's timer and message threads allocate whenever they like and are not the audio thread.
// The hooks themselves never allocate, lock or call out while counting.

#include <cstddef> // defines __GLIBC__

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
#if ! defined(MISTVALE_COUNTS_ALLOCATIONS)
    #define MISTVALE_COUNTS_ALLOCATIONS 0
#endif

namespace alloc
{

struct Counts
{
    long allocations = 0;
    long releases = 0;
    // Of those, the calls whose call stack passes through the watched module (see watchModule).
    long moduleAllocations = 0;
    long moduleReleases = 0;

    bool none() const { return allocations == 0 && releases == 0; }
    bool noneInModule() const { return moduleAllocations == 0 && moduleReleases == 0; }
    Counts operator- (const Counts& other) const
    {
        return { allocations - other.allocations, releases - other.releases,
                 moduleAllocations - other.moduleAllocations, moduleReleases - other.moduleReleases };
    }
    Counts& operator+= (const Counts& other)
    {
        allocations += other.allocations;
        releases += other.releases;
        moduleAllocations += other.moduleAllocations;
        moduleReleases += other.moduleReleases;
        return *this;
    }
};

// False where the hooks are not built (sanitizer builds, other C libraries): then nothing is counted.
constexpr bool available() { return MISTVALE_COUNTS_ALLOCATIONS != 0; }

// Starts and stops counting on the calling thread.
void arm() noexcept;
void disarm() noexcept;

// Totals since the program started, over every armed stretch of every thread.
Counts total() noexcept;

// Counts what fn allocates and releases on this thread.
template <typename Fn>
Counts countDuring (Fn&& fn)
{
    const auto before = total();
    arm();
    fn();
    disarm();
    return total() - before;
}

// Tells counted calls made from a loaded shared object (the first whose path contains pathPart) from
// the rest: a counted call whose stack holds a return address inside it counts for it too. Returns
// false when no such object is loaded. Call it unarmed, after loading.
bool watchModule (const char* pathPart);

// Where the counted calls come from: while on, the first few counted calls keep their call stacks
// (in fixed storage), which printCallSites writes to a file descriptor as the C library resolves them.
void recordCallSites (bool on) noexcept;
int printCallSites (int fd) noexcept; // returns how many stacks it printed

} // namespace alloc
