/* A C translation unit that includes the headers as a generated program does
 * and calls open() with the generated text's arguments. */
#include <fcntl.h>
#include <io.h>

#include "open_mode_probe.h"

int probe_create(const char *path, int mode) {
    return open(path, O_CREAT | O_TRUNC | O_RDWR, mode);
}

int probe_open(const char *path) {
    return open(path, O_RDWR);
}
