/* Preloaded into mistvale-cli by the signal tests (LD_PRELOAD), to put the program where a user's
   signal can find it:
     MISTVALE_TEST_STALL=open     libsndfile's open never returns, as on a hung network file system;
     MISTVALE_TEST_STALL=read     nor does its read;
     MISTVALE_TEST_STALL=commit   SIGTERM arrives as the finished output file is closed (the second
                                  close of a ".partial" file: the first is when it is made), after
                                  the last block, before the file is moved into place.
   Without the variable every call goes straight through. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int stalls (const char* where)
{
    const char* what = getenv ("MISTVALE_TEST_STALL");
    return what != NULL && strcmp (what, where) == 0;
}

static void stallForever (void)
{
    for (;;)
        pause();
}

SNDFILE* sf_open_fd (int fd, int mode, SF_INFO* info, int closeDescriptor)
{
    if (stalls ("open"))
        stallForever();
    SNDFILE* (*real) (int, int, SF_INFO*, int) = dlsym (RTLD_NEXT, "sf_open_fd");
    return real (fd, mode, info, closeDescriptor);
}

sf_count_t sf_readf_float (SNDFILE* file, float* samples, sf_count_t frames)
{
    if (stalls ("read"))
        stallForever();
    sf_count_t (*real) (SNDFILE*, float*, sf_count_t) = dlsym (RTLD_NEXT, "sf_readf_float");
    return real (file, samples, frames);
}

int close (int fd)
{
    if (stalls ("commit"))
    {
        char link[64], path[4096];
        snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink (link, path, sizeof path - 1);
        static const char suffix[] = ".partial";
        static int partialCloses = 0;
        if (length > (ssize_t) sizeof suffix && memcmp (path + length - (sizeof suffix - 1), suffix, sizeof suffix - 1) == 0
            && ++partialCloses == 2)
            raise (SIGTERM);
    }
    int (*real) (int) = dlsym (RTLD_NEXT, "close");
    return real (fd);
}
