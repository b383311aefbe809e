// files_mapfault.h - a mapped file cut short, or a page of it the kernel
// cannot read, while the pager reads or writes it in place.
//
// Once the pager maps the files (files_pager.cpp), a load or store through a
// mapping past the file's end, or on a page that cannot be read from the
// disk, raises SIGBUS where a pread or pwrite would have failed. The
// data-directory lock keeps only our own programs out: any other process can
// shorten a file at any moment (truncate, a copy over the file, a backup
// tool). Such a fault ends the program as a failed read does: "Read Error" on
// standard output, the terminal put back, exit status 1, the unit of change
// discarded (files_mapfault.cpp says how). Every other SIGBUS goes to the
// handler that was in place before, or ends the program as by default.
#pragma once

#include <cstddef>

namespace vnl::files::mapfault {

// The pager's mappings: [start, start+length) maps a data file or the
// journal. false when no more mappings can be watched: the caller must not
// use that one (the file is then read and written with pread and pwrite).
// The first watch puts the handler in place (install()).
bool watch(const void *start, size_t length);
// The mapping at start is about to be unmapped.
void unwatch(const void *start);

// Puts the handler of SIGBUS in place over the one set now, which from then
// on gets every SIGBUS that is not a mapping's; nothing when it is in place
// already. The terminal layer calls it after it set its own handlers, with
// `restore`: puts the terminal back and writes out what was held aside while
// the screen was in use (async-signal-safe); it runs before a fault ends the
// program. A null `restore` keeps the one given before.
void install(void (*restore)() = nullptr);

}  // namespace vnl::files::mapfault
