// Reads the data files of a generated program and checks that they hang
// together, with the runtime's integrity walk (files_check.h): record
// chains, free-record lists, B-tree indexes against the records, and
// parent/child chains.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files_check.h"

namespace vnl::e2e {

// One record file of a program, as laid out on disk.
struct RecordFile {
    std::string name;  // "video" -> video.dat, video.idx
    int recordSize = 0;
    int32_t headerOffset = 0;  // offset of its header in misc.dat
    int keyOffset = 8;
    int keyLength = 0;  // 0: no index

    files::FileLayout layout() const { return {name, recordSize, headerOffset, keyOffset, keyLength}; }
};

// A child file chained under a parent file.
struct ChildLink {
    const RecordFile *parent = nullptr;
    const RecordFile *child = nullptr;
    int firstOffset = 0;  // <child>first in the parent record
    int linkOffset = 0;   // <parent>ptr in the child record
};

struct Record {
    int32_t pos = -1;
    std::vector<unsigned char> bytes;
    std::string text(int offset, int len) const;
    int32_t i32(int offset) const;
    uint16_t u16(int offset) const;
    int8_t i8(int offset) const;
    double f64(int offset) const;
};

// Every call reads the files afresh.
class DataDir {
  public:
    explicit DataDir(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The live records of a file in chain order. Problems found on the way
    // are added to problems().
    std::vector<Record> chain(const RecordFile &f);
    // Checks the chain, the free list and (for an indexed file) the index.
    void check(const RecordFile &f);
    // Checks every live parent's child chain.
    void check(const ChildLink &link);
    // The (key, position) pairs of an index in key order.
    std::vector<std::pair<std::string, int32_t>> indexEntries(const RecordFile &f);

    // Damage found (broken invariants), one sentence each.
    const std::vector<std::string> &problems() const { return problems_; }
    // What is legal but suspicious (a child whose parent is gone).
    const std::vector<std::string> &notes() const { return notes_; }
    std::string report() const;

  private:
    void take(const files::Walk &w);

    std::filesystem::path dir_;
    std::vector<std::string> problems_, notes_;
};

// Key order of the index: bytes compared unsigned, A-Z folded to a-z.
int compareKeys(const std::string &a, const std::string &b);

}  // namespace vnl::e2e
