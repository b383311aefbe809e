// datadir.h - a data directory as vnldata reads and writes it: the live
// records of every file, and a fresh directory built through the runtime's
// own record, index and misc.dat operations, swapped into place whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filelayout.h"
#include "files_format.h"

namespace vnl::data {

namespace fs = std::filesystem;
using layout::File;
using layout::Layout;

using Bytes = std::vector<uint8_t>;

// Reads a whole file; false with the reason (a missing file reads empty
// when `missingok`).
bool loadfile(const fs::path &p, Bytes &out, std::string &why, bool missingok = false);

int32_t le32(const Bytes &b, int64_t at);  // INT32_MIN past the end
// The n bytes of a key as the index orders them (format::foldkeybyte): two
// keys the index holds as one give the same text.
std::string foldedkey(const uint8_t *p, int n);
void put32(uint8_t *p, int32_t v);

// The files of one directory in memory.
struct DirImage {
    fs::path dir;
    Bytes misc;
    std::map<std::string, Bytes> dat, idx;
    // false with the reason when a file cannot be read.
    bool load(const fs::path &d, const Layout &l, std::string &why);
    // A field of a file's header in misc.dat (format::HEADER_*).
    int32_t header(const File &f, int field) const { return le32(misc, int64_t{f.miscoff} + field); }
};

// Positions of the live records of a file, following its chain from the
// header; stops at the first position that is no record or seen before.
std::vector<int32_t> livechain(const File &f, const DirImage &d);
// The records of a file as the program sees them: the chain of a record
// file, the rows of a table in misc.dat.
std::vector<const uint8_t *> liverecords(const File &f, const DirImage &d);

// A record of the directory to build: its bytes (chain and link members are
// set by the build) and per link of its file the index of its parent among
// the parent file's new records (-1: none).
struct NewRecord {
    Bytes bytes;
    std::vector<int64_t> parents;
    int64_t source = -1;  // where it came from, for messages
};

// Builds a complete data directory in the scratch folder of `dir` (see
// scratchdir): misc.dat headers and tables, the record chains, the indexes
// and the parent/child chains, and the layout file; a file "complete" marks
// it finished. false with the reason when a key occurs twice or a table has
// the wrong row count (the scratch folder is then removed).
bool builddir(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, const fs::path &dir,
              std::string &why);

// The folder inside `dir` where a new set of data files is built.
fs::path scratchdir(const fs::path &dir);

// The names of the data files of a layout in a directory.
std::vector<std::string> datafilenames(const Layout &l);

// Copies the data files of `dir` into a new folder beside it named
// <dir>.backup-YYYYMMDD-HHMMSS; returns its path, or empty with the reason.
fs::path backup(const fs::path &dir, const Layout &l, std::string &why);

// Moves the finished files of the scratch folder into `dir` (each one a
// rename, data files of the layout missing from the new set removed) and
// removes the folder. An interrupted replacement is finished by
// finishreplace, which every command runs first: a complete scratch folder
// is moved in, an incomplete one removed.
bool replacedir(const fs::path &dir, std::string &why);
bool finishreplace(const fs::path &dir, std::string &why);

// Holds the directory's lock (the one running programs take); false when a
// program has the directory open.
bool lockdir(const fs::path &dir, std::string &why);

}  // namespace vnl::data
