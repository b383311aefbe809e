#include "datadir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

extern "C" int vnl_datadir_trylock(const char *dir) {
    // The directory itself is locked, so no file has to be created for it and
    // every program on the same directory sees the same lock.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

extern "C" void vnl_datadir_unlock(int fd) {
    if (fd >= 0) close(fd);
}
