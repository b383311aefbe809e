// files_startup.h - the data files a program opens, the locks on them, and
// the checks that stop a damaged directory before anything is written.
//
// The generated main opens every record file (and index) with opencreate in
// the order of their areas in misc.dat, then misc.dat. That order gives the
// layout: a 12-byte header per record file, 16 bytes for an indexed one
// (the .idx follows its .dat). A program with tables has table areas between
// them that the runtime cannot see; misc.dat is then longer than the headers
// alone and the header checks move to the first access of each file, where
// the header offset is passed in.
#pragma once

#include <cstdint>

namespace vnl::files {

// opencreate: opens (or creates) a data file, never creating through a
// symlink, and locks it for this process. Ends the program with a message
// naming the file when it cannot.
int opendatafile(const char *name);

// Name of a data file opened by opendatafile ("misc.dat" for miscfile), or
// nullptr.
const char *filename(int handle);

// Stops the program: "<file>: <what>" and exit status 1.
[[noreturn]] void damaged(int handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A record position read or written through Read/Write that is not on a
// record boundary (size is the record size). Stops the program.
[[noreturn]] void offboundary(int handle, int64_t pos, int size);

// First access of a record file with its record size and header offset:
// length whole records, header positions on record boundaries and inside
// the file. Checked once per file; later calls cost a comparison.
void firstaccess(int handle, int size, int32_t miscoff);

// First keyed access of an index: its root page is a page of this key
// length and names a record that carries its key. Once per index.
void firstkeyed(int handle, int indexhandle, int keylen, int size);

// Upper bound of the steps of a walk along a chain of the file: the number
// of records it can hold (one fstat).
int32_t maxsteps(int handle, int size);

// open("misc.dat", flags, mode) of the generated main (Backend::openmisc):
// the header checks against the files opened before, the rebuild of a
// misc.dat a first start left short.
int openmiscfile(int flags, unsigned mode);

}  // namespace vnl::files

extern "C" {
// open("misc.dat", ...) of the generated main; the compat open() passes it
// here.
int vnl_files_openmisc(int flags, unsigned mode);
}
