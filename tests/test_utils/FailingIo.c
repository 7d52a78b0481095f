/* A stand-in for a failing disk or network share, loaded with LD_PRELOAD into
   the program under test: the n-th pread (VAZEZAV_FAIL_READ=n) or pwrite
   (VAZEZAV_FAIL_WRITE=n) of the process, and every later one, fails with EIO;
   with VAZEZAV_FAIL_FOLDER_SYNC set, so does every fsync of a folder. And a
   system out of threads: the n-th pthread_create (VAZEZAV_FAIL_THREAD=n) and
   every later one fail with EAGAIN.
   Only the calls the program makes itself pass through here. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long reads, writes, threads;

static int failsNow (atomic_long* counter, const char* variable)
{
    const char* limit = getenv (variable);
    return limit != NULL && atomic_fetch_add (counter, 1) + 1 >= atol (limit);
}

ssize_t pread (int fd, void* buffer, size_t count, off_t offset)
{
    static ssize_t (*real) (int, void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t (*) (int, void*, size_t, off_t)) dlsym (RTLD_NEXT, "pread");
    if (failsNow (&reads, "VAZEZAV_FAIL_READ"))
    {
        errno = EIO;
        return -1;
    }
    return real (fd, buffer, count, offset);
}

ssize_t pwrite (int fd, const void* buffer, size_t count, off_t offset)
{
    static ssize_t (*real) (int, const void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t (*) (int, const void*, size_t, off_t)) dlsym (RTLD_NEXT, "pwrite");
    if (failsNow (&writes, "VAZEZAV_FAIL_WRITE"))
    {
        errno = EIO;
        return -1;
    }
    return real (fd, buffer, count, offset);
}

int fsync (int fd)
{
    static int (*real) (int);
    if (real == NULL)
        real = (int (*) (int)) dlsym (RTLD_NEXT, "fsync");
    struct stat info;
    if (getenv ("VAZEZAV_FAIL_FOLDER_SYNC") != NULL && fstat (fd, &info) == 0 && S_ISDIR (info.st_mode))
    {
        errno = EIO;
        return -1;
    }
    return real (fd);
}

int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument)
{
    static int (*real) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    if (real == NULL)
        real = (int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*)) dlsym (RTLD_NEXT, "pthread_create");
    if (failsNow (&threads, "VAZEZAV_FAIL_THREAD"))
        return EAGAIN;
    return real (thread, attributes, start, argument);
}

ssize_t pread64 (int fd, void* buffer, size_t count, off_t offset) __attribute__ ((alias ("pread")));
ssize_t pwrite64 (int fd, const void* buffer, size_t count, off_t offset) __attribute__ ((alias ("pwrite")));
