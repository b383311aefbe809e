/* The <io.h> that generated programs include. On this platform the low-level
 * file calls (open, O_RDWR, ...) come from <fcntl.h>, which generated text
 * includes first; this header adds what a generated program needs before it
 * touches its data files. */
#ifndef VNL_COMPAT_IO_H
#define VNL_COMPAT_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called first thing in a generated main: makes sure no other running
 * program uses the data files of the current directory (prints a message and
 * exits with status 1 if one does). */
void vnl_startup(void);

#ifdef __cplusplus
}
#endif

#endif
