// What a generated program does before its own main body runs.
#include "io.h"

#include "files.h"
#include "files_backend.h"
#include "stop.h"

#include <csignal>

// The terminal layer says why the terminal cannot show the screen (nullptr
// when it can); absent in the scripted test library and in this module's
// own tests.
extern "C" const char *vnl_terminal_problem(void) __attribute__((weak));

extern "C" void vnl_startup(void) {
    if (vnl_terminal_problem) {
        if (const char *problem = vnl_terminal_problem()) vnl::stop(vnl::Fault::terminalproblem, problem);
    }
    // A file-size limit makes a write come short, a "Write Error" like a full
    // disk, instead of ending the program with the files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    // The data's own start: the lock that keeps other programs off it, the
    // layout guard, an interrupted unit completed, the integrity walk.
    vnl::files::backend().start();
}
