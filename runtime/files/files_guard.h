// files_guard.h - file operations that a signal does not cut in half.
//
// Every public operation of the files module holds a FileOperation while it
// writes. A handler of SIGINT, SIGTERM, SIGHUP or SIGQUIT that would end the
// program asks defersignal() first: during an operation the signal is only
// noted, and when the outermost operation ends it is raised again, so the
// handler then ends the program between two operations. Costs no system
// call: a counter and a flag.
#pragma once

#include <atomic>
#include <csignal>

namespace vnl::files {

// Nesting depth of the file operations in progress.
extern volatile std::sig_atomic_t operationdepth;
// A signal that came during an operation (0 = none).
extern volatile std::sig_atomic_t deferredsignal;

// For signal handlers (async-signal-safe): true when a file operation is in
// progress; the signal is then noted and raised again when it ends.
bool defersignal(int sig);

// Raises the noted signal; called when the outermost operation ends.
void raisedeferred();

namespace pager {
void operationend();  // files_pager.h
}

inline void enteroperation() noexcept {
    operationdepth = operationdepth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void leaveoperation() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    operationdepth = operationdepth - 1;
    if (operationdepth != 0) return;
    pager::operationend();
    if (deferredsignal != 0) raisedeferred();
}

class FileOperation {
  public:
    FileOperation() noexcept { enteroperation(); }
    ~FileOperation() { leaveoperation(); }
    FileOperation(const FileOperation &) = delete;
    FileOperation &operator=(const FileOperation &) = delete;
};

}  // namespace vnl::files
