// files_mapfault.cpp - SIGBUS on the pager's mappings ends the program as a
// read error.
//
// A handler that ends the program, not a jump back into the pager: the bytes
// of a mapping are read where they lie far from the pager's own frames (the
// B-tree searches index pages in place, the record code and the integrity
// walk read through view()), so a fault can hit with no point of the pager
// on the stack to siglongjmp back to, and a jump would skip the destructors
// of the file operations in progress. The handler makes system calls only
// (async-signal-safe):
//   1. "Read Error\n" written to standard output, as stop() prints it
//      (while the screen is in use the terminal layer holds standard output
//      aside, and writes it out once the terminal is back);
//   2. pager::faulted(): the journal's entry is retired, unless the fault
//      came in the middle of a commit's data writes (the entry then finishes
//      the unit at the next start);
//   3. the terminal put back (the terminal layer's `restore`);
//   4. _exit(1). The unit's changes lie in the process's own memory and end
//      with it: nothing of them reached the files (or, in a commit's data
//      writes, the journal holds them whole).
// Text that the program printed with stdio and had not flushed is not
// written out: flushing is not async-signal-safe.
//
// A fault on a mapping is raised by this thread's own access, never while
// the table of mappings changes (no mapping is touched then); a SIGBUS sent
// by another process can come at any moment, so the table is only looked at
// for faults the kernel raised (si_code > 0), whose address is the byte that
// failed.
#include "files_mapfault.h"

#include <atomic>
#include <csignal>
#include <cstdint>

#include <unistd.h>

#include "files_pager.h"

namespace vnl::files::mapfault {

namespace {

struct Mapping {
    uintptr_t start;  // 0: a free slot
    size_t length;
};

// Plain storage, no destructor: the handler may run during the program's exit.
constexpr int SLOTS = 1024;
Mapping mappings[SLOTS];
int used = 0;  // slots [0, used) may be taken

struct sigaction previous;
void (*restoreterminal)() = nullptr;

bool onmapping(const void *address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < used; ++i)
        if (mappings[i].start != 0 && at - mappings[i].start < mappings[i].length) return true;
    return false;
}

[[noreturn]] void stop() {
    static constexpr char message[] = "Read Error\n";
    const ssize_t written = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)written;
    pager::faulted();
    if (restoreterminal) restoreterminal();
    _exit(1);
}

// The SIGBUS this module does not take: to the handler set before, else as
// by default (a fault raised again at once, a signal sent ignored if it was).
void passon(int sig, siginfo_t *info, void *context) {
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return;
    std::signal(sig, SIG_DFL);
    raise(sig);  // blocked until the handler returns, then the default action
}

void onbus(int sig, siginfo_t *info, void *context) {
    if (info->si_code > 0 && onmapping(info->si_addr)) stop();
    passon(sig, info, context);
}

}  // namespace

void install(void (*restore)()) {
    if (restore) restoreterminal = restore;
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onbus) return;
    previous = now;
    struct sigaction mine {};
    mine.sa_sigaction = onbus;
    mine.sa_flags = SA_SIGINFO;
    sigfillset(&mine.sa_mask);  // nothing cuts into the stop
    sigaction(SIGBUS, &mine, nullptr);
}

bool watch(const void *start, size_t length) {
    install();
    int slot = 0;
    while (slot < used && mappings[slot].start != 0) ++slot;
    if (slot == SLOTS) return false;
    mappings[slot] = {reinterpret_cast<uintptr_t>(start), length};
    if (slot == used) ++used;
    // In the table before any access to the mapping.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

void unwatch(const void *start) {
    for (int i = 0; i < used; ++i)
        if (mappings[i].start == reinterpret_cast<uintptr_t>(start)) mappings[i].start = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace vnl::files::mapfault
