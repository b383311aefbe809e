// What a generated program does before its own main body runs.
#include "io.h"

#include "datadir_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" void vnl_startup(void) {
    if (vnl_datadir_trylock(".") >= 0) return;  // held until the process ends
    if (errno == EWOULDBLOCK) {
        std::fputs(kDataDirInUse, stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    // A directory that cannot be opened for reading cannot be locked; the
    // program then runs as it would without the lock.
}
