// files_btree.h - the B-tree index of one <file>.idx (its pages are laid
// out as files_format.h says). An Index object lives for one keyed operation: it holds
// the handle, the key length, the order and the file's header offset.
#pragma once

#include <cstdint>

#include "files_format.h"

namespace vnl::files {

using format::PAGESIZE;
// The deepest tree a descent may walk: the number of (page, child) pairs a
// path records. A tree deeper than this is damaged; the diagnostic then
// reads "n < MAXKEY", the text users and their reports know.
constexpr int MAXDEPTH = 32;
using format::MAXPAGEKEY;  // the longest key an index holds

// The way from the root to one page: the pages passed above it with the
// child taken in each, the page reached and the entry there. A descent
// returns it; a lookup hands it to its caller, and a removal of the same key
// while the index file is unchanged (the pager's version tells) starts from
// it instead of searching again.
struct IndexPath {
    int depth = 0;            // pages above the one reached
    int32_t above[MAXDEPTH];  // their positions, the root first
    int taken[MAXDEPTH];      // the child taken in each
    int32_t pos = 0;          // the page reached: the key's, or the leaf where it would go
    int slot = 0;             // the key's entry there, or its insertion point
    bool match = false;       // the key is entry `slot` of the page reached
    int32_t recpos = -1;      // on a match, the record position stored with the key
    int fd = -1;              // the index file the pages were read from
    uint64_t version = 0;     // its version then (pager::version)

    // The page reached becomes one passed above: `child` is taken from it to `next`.
    void godown(int child, int32_t next);
};

struct Page;
struct Run;
struct Probe;
class Pages;

class Index {
  public:
    // miscoff is the file's header offset in misc.dat (needed by insert and
    // remove for the free-page list; lookups pass -1).
    Index(int handle, int keylen, int32_t miscoff);

    static constexpr int orderfor(int keylen) { return format::pageorder(keylen); }

    // The way to the key; its recpos is the record position stored under
    // the key, or -1.
    IndexPath lookup(const uint8_t *key) const;
    // Adds (key, recpos); false when the key is present (nothing is written).
    bool insert(const uint8_t *key, int32_t recpos);
    // Removes a key that must be present, rebalancing the tree. `found`, the
    // path of an earlier lookup, is followed when it still leads to the key.
    void remove(const uint8_t *key, const IndexPath &found = {});

  private:
    int search(const uint8_t *p, const Probe &key, int &c) const;
    int halve(const uint8_t *p, const Probe &key, int count, int &c) const;
    IndexPath down(Pages &pages, const uint8_t *root, const Probe &probe) const;
    bool leadsto(const IndexPath &found, const uint8_t *page, const uint8_t *key) const;
    void readpage(Page &p, int32_t pos) const;
    void checkcount(const uint8_t *p) const;
    void writepage(const Page &p) const;
    int32_t descend(const uint8_t *p, int i) const;
    int32_t newpage();
    void releasepage(int32_t pos);
    void load(Run &r, const Page &p) const;
    void store(const Run &r, int from, int count, Page &p) const;
    void rebalance(Page &cur, IndexPath &path);
    void insertinleaf(const IndexPath &path, const uint8_t *page, int count, const uint8_t *key,
                      int32_t recpos);
    void split(const IndexPath &path, const uint8_t *key, int32_t recpos);
    void removefromleaf(int32_t pos, int i, int count);

    int fd_;
    int k_;
    int m_;
    int32_t miscoff_;
};

}  // namespace vnl::files
