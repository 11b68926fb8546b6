#pragma once

// Marks a function that must never allocate, lock or block. In the realtime-sanitizer build the
// compiler attaches the check to it, and every call made while it runs is watched; elsewhere the
// mark is empty.

#if defined(MISTVALE_REALTIME_SANITIZER) && defined(__clang__)
    #define MV_NONBLOCKING [[clang::nonblocking]]
#else
    #define MV_NONBLOCKING
#endif
