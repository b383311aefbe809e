/* kill_shim.c - preloaded into a vnldata command by the crash tests: counts
 * every call that changes a file or a directory (write, pwrite, rename,
 * unlink, rmdir, remove, fsync, fdatasync, ftruncate, mkdir) and ends the
 * process with SIGKILL just before (VNL_KILL_AFTER unset) or just after
 * (VNL_KILL_AFTER=1) call number VNL_KILL_AT, counted across the process
 * and the children it forks. With VNL_KILL_COUNT=PATH the number of calls
 * made is written to PATH when the process exits.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* In a page shared with forked children: the command and its builder count
 * in one sequence, in the order the calls are made. */
static long *calls;
static long killat = -1;
static int killafter;

__attribute__((constructor)) static void shim_start(void) {
    static long fallback;
    void *page = mmap(NULL, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    calls = page == MAP_FAILED ? &fallback : (long *)page;
    const char *at = getenv("VNL_KILL_AT");
    if (at) killat = atol(at);
    killafter = getenv("VNL_KILL_AFTER") != NULL;
}

static ssize_t (*real_write)(int, const void *, size_t);

__attribute__((destructor)) static void shim_end(void) {
    const char *path = getenv("VNL_KILL_COUNT");
    if (!path) return;
    FILE *f;
    f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%ld\n", *calls);
    fclose(f);
}

static void *next_symbol(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

static long current; /* this process's number of the call under way */

static void before(void) {
    current = __atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST);
    if (current == killat && !killafter) raise(SIGKILL);
}

static void after(void) {
    if (current == killat && killafter) raise(SIGKILL);
}

/* The arguments are a type, a name and parameter lists: none can be put in
 * parentheses. NOLINTBEGIN(bugprone-macro-parentheses) */
#define WRAP(ret, name, params, args)                        \
    ret name params {                                        \
        static ret(*real) params;                            \
        if (!real) real = (ret(*) params)next_symbol(#name); \
        before();                                            \
        ret result = real args;                              \
        after();                                             \
        return result;                                       \
    }

ssize_t write(int fd, const void *buffer, size_t size) {
    if (!real_write) real_write = (ssize_t(*)(int, const void *, size_t))next_symbol("write");
    before();
    ssize_t result = real_write(fd, buffer, size);
    after();
    return result;
}

/* NOLINTEND(bugprone-macro-parentheses) */

WRAP(ssize_t, pwrite, (int fd, const void *buffer, size_t size, off_t at), (fd, buffer, size, at))
WRAP(ssize_t, pwrite64, (int fd, const void *buffer, size_t size, off64_t at), (fd, buffer, size, at))
WRAP(int, rename, (const char *from, const char *to), (from, to))
WRAP(int, renameat, (int fromdir, const char *from, int todir, const char *to), (fromdir, from, todir, to))
WRAP(int, renameat2, (int fromdir, const char *from, int todir, const char *to, unsigned flags),
     (fromdir, from, todir, to, flags))
WRAP(int, unlink, (const char *path), (path))
WRAP(int, unlinkat, (int dir, const char *path, int flags), (dir, path, flags))
WRAP(int, rmdir, (const char *path), (path))
WRAP(int, remove, (const char *path), (path))
WRAP(int, fsync, (int fd), (fd))
WRAP(int, fdatasync, (int fd), (fd))
WRAP(int, ftruncate, (int fd, off_t size), (fd, size))
WRAP(int, ftruncate64, (int fd, off64_t size), (fd, size))
WRAP(int, mkdir, (const char *path, mode_t mode), (path, mode))
WRAP(ssize_t, pwritev, (int fd, const struct iovec *parts, int count, off_t at), (fd, parts, count, at))
WRAP(ssize_t, pwritev64, (int fd, const struct iovec *parts, int count, off64_t at), (fd, parts, count, at))
WRAP(int, fallocate, (int fd, int mode, off_t at, off_t size), (fd, mode, at, size))
WRAP(int, fallocate64, (int fd, int mode, off64_t at, off64_t size), (fd, mode, at, size))
