// What a generated program does before its own main body runs.
#include "io.h"

#include "datadir_lock.h"
#include "files.h"
#include "layout_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The terminal layer says why the terminal cannot show the screen (nullptr
// when it can); absent in the scripted test library and in this module's
// own tests.
extern "C" const char *vnl_terminal_problem(void) __attribute__((weak));
// The files module's integrity walk of the data files at start (a strong
// reference: it brings the walk into every program linked with the library).
extern "C" void vnl_files_startwalk(void);

namespace {

[[noreturn]] void refuse(FILE *to, const char *text) {
    std::fputs(text, to);
    std::fflush(to);
    std::exit(1);
}

}  // namespace

extern "C" void vnl_startup(void) {
    if (vnl_terminal_problem) {
        if (const char *problem = vnl_terminal_problem()) refuse(stderr, problem);
    }
    // A file-size limit makes a write come short, a "Write Error" like a full
    // disk, instead of ending the program with the files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    if (vnl_datadir_trylock(".") >= 0) {  // held until the process ends
        vnl_layout_guard();               // before anything is written
        vnl_commit();                     // completes an interrupted change; key waits end the units
        vnl_files_startwalk();            // damage stops here, before any write
        vnl_layout_record();              // the files fit: a directory without a layout file gets it
        return;
    }
    if (errno == EWOULDBLOCK) refuse(stdout, kDataDirInUse);
    // Without the lock two programs could write the same files: refused.
    char text[256];
    std::snprintf(text, sizeof text, "cannot lock the data directory: %s\n", std::strerror(errno));
    constexpr size_t at = sizeof "cannot lock the data directory: " - 1;
    if (text[at] >= 'A' && text[at] <= 'Z' && !(text[at + 1] >= 'A' && text[at + 1] <= 'Z'))
        text[at] += 'a' - 'A';
    refuse(stdout, text);
}
