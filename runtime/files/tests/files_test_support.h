// files_test_support.h - temporary directories, raw file bytes and the
// structure walks (the library's integrity walk, failing the test on every
// problem) shared by the files module tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"

namespace filestest {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system temp dir, removed with its contents.
class TempDir : public vnl::test::TempDir {
  public:
    TempDir() : vnl::test::TempDir("vnl-files") {}
    std::string file(const std::string &name) const { return (path() / name).string(); }
};

Bytes slurp(const std::string &path);
int32_t le32(const Bytes &b, size_t off);
int16_t le16(const Bytes &b, size_t off);
void putle32(Bytes &b, size_t off, int32_t v);
void spit(const std::string &path, const Bytes &b);

// A directory with a misc.dat of the given blank headers (12 or 16 bytes)
// opened as miscfile; closes the handles it opened.
class Store {
  public:
    explicit Store(const std::vector<int> &headers);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    int open(const std::string &name);
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string directory() const { return dir_.path(); }
    Bytes bytes(const std::string &name) const { return slurp(dir_.file(name)); }
    // Header fields of the area at miscoff: 0 freerecord, 1 first, 2 last, 3 freepage.
    int32_t header(int32_t miscoff, int field) const;

  private:
    TempDir dir_;
    std::vector<int> fds_;
};

// Record chain and free list of a data file as the files hold them.
struct Chain {
    std::vector<int32_t> records;   // firstrecord .. lastrecord
    std::vector<int32_t> freelist;  // freerecord onwards
};
// Walks the chain and the free list with the library's integrity walk,
// failing the test on every problem it reports.
Chain walkchain(const Store &s, const std::string &dat, int32_t miscoff, int recsize);

// Every (key, record position) of an index, in key order, after the
// library's walk checked order, bounds, fill, leaf depth, page count and the
// free-page list; every problem it reports fails the test.
struct IndexContents {
    std::vector<std::pair<std::string, int32_t>> entries;
    int height = 0;
    int pages = 0;
    std::vector<int32_t> freepages;
};
IndexContents walkindex(const Store &s, const std::string &idx, int32_t miscoff, int keylen);

// In the calling process only (its own mount namespace: nothing outside it
// sees the mount), a memory file system of `bytes` bytes mounted on `dir`:
// what is created there afterwards shares that little room, while files
// opened before keep their own. false when the process may not mount (not
// root, no namespaces); a test then skips.
bool mountsmall(const std::string &dir, size_t bytes);
// Whether mountsmall can work here (tried in a child process).
bool canmountsmall();

// Folds A-Z to a-z: the key identity of the index.
std::string fold(std::string s);

}  // namespace filestest
