// files_check.h - the integrity walk of a data directory: every invariant of
// the record chains, free lists, B-tree indexes, parent/child chains and
// misc.dat, returned as a list of problems. It maps the files read-only (or
// reads those it cannot map) and never writes, never stops the program and
// needs no test framework: tests, the data tool and the runtime share it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files_format.h"
#include "files_mappedfile.h"

namespace vnl::files {

// One declared file as it lies on disk.
struct FileLayout {
    std::string name;      // "video": video.dat, video.idx
    int recordsize = 0;    // bytes per record
    int32_t miscoff = 0;   // its area in misc.dat (header, or a table's records)
    int keyoffset = 8;     // key field in the record
    int keylength = 0;     // 0: no index
    bool table = false;    // records kept in misc.dat, no .dat or .idx
    int tablerecords = 0;  // records of a table
};

// A child file chained under a parent file: where the link block lies in the
// child record and the chain block in the parent record.
struct ChildLayout {
    std::string parent;  // file names as in FileLayout
    std::string child;
    int ptroffset = 0;    // <parent>ptr in the child
    int nextoffset = 0;   // <parent>next in the child
    int prevoffset = 0;   // <parent>prev in the child
    int firstoffset = 0;  // <child>first in the parent
    int lastoffset = 0;   // <child>last in the parent
};

// Builds a ChildLayout for the usual consecutive blocks (ptr/next/prev at
// +0/+4/+8 of the link block, first/last at +0/+4 of the chain block).
ChildLayout childlayout(std::string parent, std::string child, int linkoffset, int firstoffset);

struct WalkLayout {
    std::vector<FileLayout> files;
    std::vector<ChildLayout> links;
};

enum class Severity {
    damage,      // an invariant is broken: a reader may go wrong
    suspicious,  // legal, but not what the operations leave behind
};

struct Problem {
    std::string file;       // "video.dat", "video.idx", "misc.dat"
    int64_t position = -1;  // byte position in that file (-1: the file as a whole)
    Severity severity = Severity::damage;
    std::string what;  // a short sentence
};

// "video.idx at 1024: <what>" (with "(suspicious)" for the milder kind).
std::string describe(const Problem &p);

// The record chain and the free-record list as the files hold them.
struct ChainContents {
    std::vector<int32_t> records;   // firstrecord .. lastrecord
    std::vector<int32_t> freelist;  // freerecord onwards
};

// The entries of an index in key order and the shape of its tree.
struct IndexContents {
    std::vector<std::pair<std::string, int32_t>> entries;  // key bytes, record position
    int height = 0;                                        // 0: empty index
    int pages = 0;                                         // pages in the file
    std::vector<int32_t> freepages;
    std::vector<int32_t> entrypages;  // the page holding each entry
};

// Opens the files of one directory once and walks them. Every problem found
// is added to problems(); a file that cannot be read is a problem too. Its
// own memory grows with the records (a few bytes each), not with the files.
class Walk {
  public:
    explicit Walk(std::string directory);

    // A missing file reads as an empty one instead of being a problem (a
    // program creates the files it misses; the headers in misc.dat then
    // tell whether records are gone).
    void missingisempty() { missingisempty_ = true; }

    // Walks the chain and the free list (bounded, on record boundaries).
    const ChainContents &chain(const FileLayout &f);
    // Walks the tree and the free-page list of an indexed file.
    IndexContents index(const FileLayout &f);
    // Every invariant of one file: chain, free list, every record live or
    // free, the index against the live records; a table's area.
    void check(const FileLayout &f);
    // The child chain of every live parent, and every child's parent.
    void check(const ChildLayout &link, const FileLayout &parent, const FileLayout &child);
    // misc.dat holds every area and no more.
    void checkmisc(const WalkLayout &layout);
    // All of the above for a whole program.
    void check(const WalkLayout &layout);

    // The bytes of a file of the directory ("" and a problem when
    // unreadable), valid as long as the walk.
    std::string_view bytes(const std::string &file);
    const std::vector<Problem> &problems() const { return problems_; }

  private:
    void add(const std::string &file, int64_t pos, std::string what, Severity s = Severity::damage);
    int32_t header(const FileLayout &f, int field);
    bool onboundary(const FileLayout &f, int64_t pos);
    void checkrecords(const FileLayout &f, const ChainContents &c);
    void checkindex(const FileLayout &f, const ChainContents &c);
    // The pages of f's files, done with for now, are given back.
    void letgo(const FileLayout &f);
    // One entry of the tree: the record it names and where its key lies.
    struct TreeEntry {
        int32_t record;
        int32_t page;
        int32_t slot;
    };
    // Walks the tree and free-page list of f once (its problems are added
    // at the first walk only), handing each entry over in key order.
    template <class Visit>
    IndexContents walktree(const FileLayout &f, Visit &&entry);

    std::string dir_;
    std::map<std::string, MappedFile> files_;
    std::map<std::string, ChainContents> chains_;
    std::map<std::string, IndexContents> indexes_;
    std::set<std::string> walkedtrees_;
    std::vector<Problem> problems_;
    bool missingisempty_ = false;
};

// Walks a whole directory for a program's layout.
std::vector<Problem> checkdirectory(const std::string &directory, const WalkLayout &layout);

// Key order of the index: bytes unsigned, A-Z folded to a-z.
int comparekeys(const std::string &a, const std::string &b);

}  // namespace vnl::files
