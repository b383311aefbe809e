/* The <io.h> that generated programs include. On this platform the low-level
 * file calls (open, O_RDWR, ...) come from <fcntl.h>, which generated text
 * includes first; this header adds what a generated program needs before it
 * touches its data files. */
#ifndef VNL_COMPAT_IO_H
#define VNL_COMPAT_IO_H

#include <fcntl.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called first thing in a generated main: makes sure no other running
 * program uses the data files of the current directory (prints a message and
 * exits with status 1 if one does). */
void vnl_startup(void);

/* open() for generated programs: a file that is created gets the asked
 * permission bits without the execute and special bits (at most 0666, before
 * the umask). A generated main creates misc.dat with 0777; data files are
 * never programs. Everything else is passed on to open() unchanged. */
int vnl_open(const char *path, int flags, ...);

#ifndef __cplusplus
#define open vnl_open
#endif

#ifdef __cplusplus
}
#endif

#endif
