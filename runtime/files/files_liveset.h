// files_liveset.h - which records of a data file are live, known from the
// integrity walk at start and kept up to date by every record taken into or
// out of a chain. A keyed read that lands on a free record, and a free list
// that hands out a live record, are then told by one lookup in memory.
//
// A file has a set only when the program walked its directory at start (a
// program built with its layout); everything answers "unknown" otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnl::files::live {

// The live records of the file `name` (e.g. "video.dat", relative to the
// current directory, or an absolute path), as the walk found them; taken
// over by the handle that opens that same path next.
void adopt(const std::string &name, int recordsize, const std::vector<int32_t> &records);

// The handle now names the file `name` (as it was passed to open).
void attach(int handle, const char *name);

// The record at pos has been taken into (added) or out of (removed) the chain.
void added(int handle, int32_t pos);
void removed(int handle, int32_t pos);

// Known to be free / known to be live; both false when the file has no set.
bool isfree(int handle, int32_t pos);
bool islive(int handle, int32_t pos);

// Forgets every set (for tests that start several programs in one process).
void reset();

}  // namespace vnl::files::live
