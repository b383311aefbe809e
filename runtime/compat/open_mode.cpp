// open() as generated programs call it: created files are data files, so
// the execute and special permission bits they ask for are dropped.
#include "io.h"

#include <fcntl.h>
#include <sys/types.h>
#include <cstdarg>

extern "C" int vnl_open(const char *path, int flags, ...) {
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    if (!creates) return ::open(path, flags);
    va_list args;
    va_start(args, flags);
    const auto mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
    return ::open(path, flags, mode & 0666);
}
