// files_guard.cpp - the depth of file operations in progress and the signal
// deferred until the outermost one ends.
#include "files_guard.h"

namespace vnl::files {

volatile std::sig_atomic_t operationdepth = 0;
volatile std::sig_atomic_t deferredsignal = 0;

bool defersignal(int sig) {
    if (operationdepth == 0) return false;
    if (deferredsignal == 0) deferredsignal = sig;
    return true;
}

void raisedeferred() {
    const int sig = deferredsignal;
    deferredsignal = 0;
    // The handler runs now, outside any operation, and ends the program.
    std::raise(sig);
}

}  // namespace vnl::files
