// open() as generated programs call it: created files are data files, so
// the execute and special permission bits they ask for are dropped.
#include "io.h"

#include <fcntl.h>
#include <sys/types.h>
#include <cstdarg>
#include <cstring>

// The files module opens misc.dat itself (lock, first-start repair, header
// checks); absent in builds of this module alone.
extern "C" int vnl_files_openmisc(int flags, unsigned mode) __attribute__((weak));

extern "C" int vnl_open(const char *path, int flags, ...) {
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = 0;
    if (creates) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    if (vnl_files_openmisc && std::strcmp(path, "misc.dat") == 0) return vnl_files_openmisc(flags, mode);
    if (!creates) return ::open(path, flags);
    return ::open(path, flags, mode & 0666);
}
