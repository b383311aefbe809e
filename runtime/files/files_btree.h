// files_btree.h - the B-tree index of one <file>.idx (see files_btree.cpp for
// the page layout). An Index object lives for one keyed operation: it holds
// the handle, the key length, the order and the file's header offset.
#pragma once

#include <cstdint>

namespace vnl::files {

constexpr int PAGESIZE = 512;
// The deepest tree a descent may walk: the number of (page, child) pairs a
// path records. Not a key length, despite its name: the name is the one the
// "n < MAXKEY" diagnostic shows, which users and their reports know.
constexpr int MAXKEY = 32;
constexpr int MAXKEYLEN = 245;  // longest key that leaves an order of 3

struct Page;
struct Run;
struct Probe;
class Pages;

class Index {
  public:
    // miscoff is the file's header offset in misc.dat (needed by insert and
    // remove for the free-page list; lookups pass -1).
    Index(int handle, int keylen, int32_t miscoff);

    static constexpr int orderfor(int keylen) { return (keylen + 514) / (keylen + 8); }

    // Record position stored under the key, or -1.
    int32_t lookup(const uint8_t *key) const;
    // Adds (key, recpos); false when the key is present (nothing is written).
    bool insert(const uint8_t *key, int32_t recpos);
    // Removes a key that must be present, rebalancing the tree.
    void remove(const uint8_t *key);

  private:
    int search(const uint8_t *p, const Probe &key, int &c) const;
    int halve(const uint8_t *p, const Probe &key, int count, int &c) const;
    const uint8_t *down(Pages &pages, const uint8_t *p, const Probe &probe, int32_t *pathpos, int *pathidx,
                        int &n, int32_t &pos, int &i, int &c) const;
    void readpage(Page &p, int32_t pos) const;
    void checkcount(const uint8_t *p) const;
    void writepage(const Page &p) const;
    int32_t descend(const uint8_t *p, int i) const;
    int32_t newpage();
    void releasepage(int32_t pos);
    void load(Run &r, const Page &p) const;
    void store(const Run &r, int from, int count, Page &p) const;
    void rebalance(Page &cur, const int32_t *pathpos, const int *pathidx, int n);
    void insertinleaf(int32_t pos, const uint8_t *page, int i, int count, const uint8_t *key, int32_t recpos);
    void split(const int32_t *pathpos, int n, const uint8_t *key, int32_t recpos);
    void removefromleaf(int32_t pos, int i, int count);
    void remember(const uint8_t *key, int n, int32_t pos, int i) const;
    bool recall(const uint8_t *key, int &n, int32_t *pathpos, int *pathidx, int32_t &pos, int &i) const;

    int fd_;
    int k_;
    int m_;
    int32_t miscoff_;
};

}  // namespace vnl::files
