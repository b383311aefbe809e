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

// A data file mapped read-only: files of any size are read where they lie,
// not copied into memory.
class View {
  public:
    View() = default;
    View(View &&o) noexcept;
    View &operator=(View &&o) noexcept;
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    ~View();
    // false with the reason; a missing file maps empty when `missingok`.
    bool map(const fs::path &p, std::string &why, bool missingok = false);
    // The view of bytes held in memory (the image of a database's records).
    void hold(Bytes bytes);
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    const uint8_t *begin() const { return data_; }
    const uint8_t *end() const { return data_ + size_; }
    uint8_t operator[](size_t at) const { return data_[at]; }

  private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    void *mapping_ = nullptr;
    Bytes held_;  // the bytes of hold()
};

int32_t le32(const uint8_t *b, size_t size, int64_t at);  // INT32_MIN past the end
inline int32_t le32(const Bytes &b, int64_t at) {
    return le32(b.data(), b.size(), at);
}
inline int32_t le32(const View &b, int64_t at) {
    return le32(b.data(), b.size(), at);
}
// The n bytes of a key as the index orders them (format::foldkeybyte): two
// keys the index holds as one give the same text.
std::string foldedkey(const uint8_t *p, int n);
void put32(uint8_t *p, int32_t v);

// The largest record position a program can hold (positions are 32 bits).
inline constexpr int64_t kMaxPosition = 0x7fffffff;

// The files of one directory, mapped.
struct DirImage {
    fs::path dir;
    View misc;
    std::map<std::string, View> dat, idx;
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
// and the parent/child chains, the layout file and the description the
// directory is kept with (`description`: its text), every file synced.
// false with the reason when a key occurs twice, a table has the wrong row
// count or a write fails (the scratch folder is then removed).
bool builddir(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, const fs::path &dir,
              const std::string &description, std::string &why);

// The folder inside `dir` where a new set of data files is built.
fs::path scratchdir(const fs::path &dir);
// Removes the scratch folder of an abandoned build.
void dropscratch(const fs::path &dir);

// The names of the data files of a layout in a directory (the layout file
// and the kept description among them).
std::vector<std::string> datafilenames(const Layout &l);

// Copies the data files of `dir` into a new folder beside it named
// <dir>.backup-YYYYMMDD-HHMMSS, every copy and the folder synced, and
// `extra` (name -> bytes) beside them; returns its path, or empty with the
// reason. Until the copy is whole the folder is named ...-incomplete.
fs::path backup(const fs::path &dir, const Layout &l, const std::map<std::string, Bytes> &extra,
                std::string &why);

// Switches `dir` to the files of its scratch folder in one step (see
// datadir_rewrite.h): the data files of `old` that the new set lacks are
// removed. false with the reason; `committed` says whether the new data
// stand all the same.
bool replacedir(const fs::path &dir, const Layout &old, bool &committed, std::string &why);

// The records as a data directory built from them holds them (every check
// of builddir: a key twice, a table's rows; the chains and positions), built
// in a folder of its own under /tmp that is removed after. false with the
// reason.
bool buildimage(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files,
                const std::string &description, DirImage &image, std::string &why);
// Finishes or throws away a rewrite cut short, and says which on stderr;
// names a backup folder that was left incomplete. false when it fails.
bool finishreplace(const fs::path &dir, std::string &why);
// Whether a rewrite cut short waits in `dir`: the reason for a command that
// only reads (and changes nothing).
bool pendingreplace(const fs::path &dir, std::string &why);

// Holds the directory's lock (the one running programs take); false when a
// program has the directory open.
bool lockdir(const fs::path &dir, std::string &why);

}  // namespace vnl::data
