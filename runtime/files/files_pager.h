// files_pager.h - the mapped files and the unit of change beneath the files
// module's positioned transfers (files_pager.cpp holds the design, the
// journal format and the crash-safety rules).
//
// Every read and write of the module goes through here. Writes stay in
// memory until the unit of change commits; a commit writes one journal
// entry holding the after-image of every changed range, then the ranges
// themselves. Once the program ends its own units the files are read
// through a shared mapping: the data-directory lock makes the program the
// only user of its files.
#pragma once

#include <cstdint>

#include <sys/uio.h>

namespace vnl::files::pager {

// The unit of the pager's private copies: block n holds the file's bytes
// [n*BLOCK, (n+1)*BLOCK).
constexpr int BLOCK = 512;

// System calls the pager has made (reads, writes, syncs, length queries,
// mappings).
extern uint64_t syscalls;

// Bytes of [pos, pos+size) copied to buffer; returns how many the file held
// (fewer than size when it ends first). A failed read ends the program
// ("Read Error").
int read(int fd, int64_t pos, void *buffer, int size);
// The bytes [pos, pos+size) where they lie, when the file is mapped and
// they fall inside one block; else null (read() then copies them). Valid
// until the next write or commit.
const uint8_t *view(int fd, int64_t pos, int size);
// The whole file where it is mapped, when the unit has not changed it:
// its bytes are then read in place with no call per read. {null, 0} when
// it is not mapped, not known yet or changed by the unit (view() then).
struct Mapped {
    const uint8_t *bytes = nullptr;
    int64_t length = 0;
};
Mapped unchanged(int fd);
// Changes [pos, pos+size) in memory, as part of the current unit.
void write(int fd, int64_t pos, const void *buffer, int size);
// The unit's copy of [pos, pos+size), which must lie inside one block,
// marked changed, for the caller to change in place: the bytes there are the
// file's with the unit's changes. Only inside a file operation: the pointer
// is valid until the outermost one ends (a unit never ends inside one).
uint8_t *modify(int fd, int64_t pos, int size);
// A stamp of what the unit sees of the file: it changes with every write to
// it, and never comes back (so that a reader can tell that something it
// derived from the file's bytes still holds).
uint64_t version(int fd);
// Length of the file including the changes of the current unit.
int64_t length(int fd);

// Ends the unit of change: all its writes reach the files, or none does.
void commit();
// vnl_commit: ends the unit, and the first call hands the units to the
// program (recovering the working directory first).
void programcommit();
// Drops the unwritten changes of the current unit (a fatal stop).
void discard();
// opencreate is about to open the named file: an interrupted change of its
// directory is completed or dropped first (once per directory).
void opening(const char *name);
// The handle now names a newly opened file (opencreate): what the pager
// held for that handle number is dropped.
void opened(int fd, const char *name);
// Something else wrote the file behind the handle (mwrite): commits what
// is pending and forgets the cached bytes and length.
void bypassed(int fd);

// Completes or drops the unit of change a crash interrupted in the
// directory (its journal "misc.jnl"; see files_pager.cpp), as a program does
// at start. The journal is checked before anything is written (rule R6 in
// files_pager.cpp): one that is refused stops with the file named. For tools
// that check or copy a directory without running a program on it.
void recover(const char *directory);

// Refuses to go on, with a message naming it, when the directory cannot be
// written (a file cannot be created in it) or its journal, when there is
// one, cannot be opened for writing as a regular file: a program checks
// this at start, before anything is typed that it could not keep.
void checkwritable(const char *directory);

// A fault on a mapping is ending the program (files_mapfault.cpp):
// async-signal-safe, it retires the journal's entry as an exit does, unless
// the fault came while a commit wrote its ranges (the entry then finishes the
// unit at the next start).
void faulted();

// For crash tests: when set, sees every physical write of the pager before
// it is made (journal entry, data ranges, journal truncation as size 0) and
// every sync (iov null, count -1). Null in programs.
struct Physical {
    int fd;
    int64_t pos;
    const iovec *iov;
    int count;
};
extern void (*physicalhook)(const Physical &p);

// The end of an outermost file operation. Until the program takes over the
// units (vnl_commit, a generated program's start), every operation is a
// unit of its own and keeps nothing cached after it.
void operationend();
// A wait for a key: the end of a unit once the program has taken them over.
void keywait();

}  // namespace vnl::files::pager
