// stop.h - the one way the runtime ends a program on a fatal condition, and
// the table of the messages it may end with. C++ only.
//
// stop() puts the terminal back as it was before the program (when the
// terminal layer registered how), drops the unwritten changes of the current
// unit of the data (the stored data is left as it was at the last key wait;
// see files_backend.h), prints the message of the fault and exits with
// status 1. It never returns. Not for signal handlers.
#pragma once

namespace vnl {

// Every fatal condition of the runtime. The comment shows the message; %s
// stands for the arguments of stop(), in order. Messages go to standard
// output unless marked (stderr).
enum class Fault {
    readerror,          // "Read Error"
    writeerror,         // "Write Error"
    diskfull,           // "Write Error" + "The disk is full: the changes since the last key were not saved."
    miscwrite,          // "Error writing to file misc.dat"
    damaged,            // "Damaged data file %s: %s." and %s  (file, what is wrong, lines that follow)
    cannot,             // "%s %s: %s"  (what was tried, file, the system's reason)
    cantcreate,         // "Can't create file %s."
    linktomissing,      // "cannot create %s: it is a link to a missing file"
    fileinuse,          // "The data file %s is in use by another program."
    miscmissing,        // "misc.dat is missing while the data files hold records."
    datadirinuse,       // "The data files in this directory are in use by another program."
    datadirlock,        // "cannot lock the data directory: %s"
    otherlayout,        // "The data files in this directory have another layout of file '%s'." + migrate hint
    assertion,          // (stderr) "Assertion failure: '%s' on line %s in file '%s'"
    outofmemory,        // "Out of memory" (no line end)
    keyboardended,      // (stderr) "Keyboard input ended"
    terminalunusable,   // (stderr) "Cannot use the terminal (TERM=%s)."
    terminalproblem,    // (stderr) "%s": the terminal layer's own description
    serverlost,         // "lost the connection to the database server %s: the changes since the last key were
                        // not saved."
    backendrefused,     // "%s": a backend's own reason for refusing to start (its data, its server)
    journalrefused,     // "The journal %s is refused: %s." + "Nothing was changed. Move it aside only if ..."
    journalnotregular,  // "Can't create file %s: it is not a regular file."
    notdatafile,        // "Write Error" + "%s is not a data file of its directory."
    unittoolarge,       // "Write Error" + "The changes since the last key are too large."
    cannotwrite,        // "Cannot write %s: %s." + "The program would lose every change; ..."
    linkeddatafile,     // "cannot open %s: it is a symbolic link; a data file must lie in the directory ..."
};

// The text stop() prints for the fault with these arguments (null ones
// print as ""), its line end included.
const char *faulttext(Fault fault, const char *a = nullptr, const char *b = nullptr, const char *c = nullptr);

// Ends the program: terminal, unit, message, exit status 1.
[[noreturn]] void stop(Fault fault, const char *a = nullptr, const char *b = nullptr,
                       const char *c = nullptr);

// As stop(), but the unit and the journal are left exactly as they are and
// no exit handler runs: for the data module's own stops while it stores a
// unit (the journal entry written first then completes the unit at the next
// start) or while the program already exits.
[[noreturn]] void stopnow(Fault fault, const char *a = nullptr);

// A tool's own words for a fault, in place of the table's (null gives the
// table's back): vnldata's disk-full stop speaks of its command, not of the
// changes since a clerk's last key. The text ends with its line end.
void reword(Fault fault, const char *text);

// The only other ends of a program are the handlers of a fault on a mapped
// file (SIGBUS), which print "Read Error" with async-signal-safe calls.

// The terminal layer's ways of putting the terminal back, registered when
// the terminal starts: stop() calls restoreterminal first; a fault on a
// mapped data file (SIGBUS: the file was cut short by another process),
// which ends the program as the read error from inside a signal handler,
// calls restoreinsignal (async-signal-safe). Until then nothing is restored
// and such a fault is left to its default.
void onstop(void (*restoreterminal)(), void (*restoreinsignal)());

}  // namespace vnl
