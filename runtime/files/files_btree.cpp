// files_btree.cpp - B-tree index of a keyed file, kept in <file>.idx.
//
// For a key length of k bytes the order is m = (k + 514) / (k + 8): a page
// holds at most m-1 keys and m children. Page, 512 bytes, little-endian:
//
//   offset       size         meaning
//   0            4*m          child[0..m-1]: page left of key i (child[count]
//                             right of the last key); -1 = none (leaf)
//   4*m          4*(m-1)      recpos[0..m-2]: position in <file>.dat of the
//                             record whose key is key[i]
//   8*m-4        k*(m-1)      key[0..m-2], ascending, k bytes each
//   ...          ...          spare, never read
//   510          2            count: number of keys, 0..m-1
//
// Only keys 0..count-1, their positions and children 0..count mean anything;
// the slots behind them keep whatever bytes they last held. The root is the
// page at offset 0 (an empty file is an empty index); other pages lie at
// multiples of 512. A leaf has child[0] == -1. Every page but the root holds
// at least (m-1)/2 keys; all leaves are at the same depth.
//
// Free pages form a list whose head is `freepage` at header offset + 12 in
// misc.dat; a free page holds the next free page in its first 4 bytes.
//
// Keys compare as vnl_memicmp does (A-Z folded to a-z, unsigned bytes).
// Every value read from a page is checked before it is used; a damaged
// index stops the program with an assertion diagnostic.

#include "files_btree.h"

#include <algorithm>
#include <cstring>

#include "files_guard.h"
#include "files_internal.h"
#include "files_pager.h"

namespace vnl::files {

namespace {

constexpr int MAXORDER = 64;
constexpr int RUNKEYS = 2 * MAXORDER * 12;  // bytes for the keys of two pages plus one

constexpr bool runfits() {
    for (int k = 1; k <= MAXKEYLEN; ++k) {
        const int m = Index::orderfor(k);
        if (m > MAXORDER || (2 * m - 1) * k > RUNKEYS || 8 * m - 4 + (m - 1) * k > 510) return false;
    }
    return Index::orderfor(MAXKEYLEN) >= 3 && Index::orderfor(MAXKEYLEN + 1) < 3;
}
static_assert(runfits(), "scratch areas too small for some key length");
static_assert(PAGESIZE == pager::BLOCK, "a page is changed in place within one block of the pager");

}  // namespace

struct Page {
    int32_t pos = -1;
    uint8_t b[PAGESIZE];
};

// Entries of up to two pages and a separator, with their children, in key
// order: entry i lies between child i and child i+1.
struct Run {
    int k;
    int n = 0;   // entries
    int nc = 0;  // children
    int32_t rec[2 * MAXORDER];
    int32_t ch[2 * MAXORDER + 1];
    uint8_t keys[RUNKEYS];

    explicit Run(int keylen) : k(keylen) {}
    const uint8_t *key(int i) const { return keys + i * k; }
    void addchild(int32_t c) { ch[nc++] = c; }
    void addentry(const uint8_t *key, int32_t r) {
        std::memcpy(keys + n * k, key, static_cast<size_t>(k));
        rec[n++] = r;
    }
    // New entry i with `left` as the child before it.
    void insert(int i, const uint8_t *key, int32_t r, int32_t left) {
        std::memmove(keys + (i + 1) * k, keys + i * k, static_cast<size_t>((n - i) * k));
        std::memmove(rec + i + 1, rec + i, sizeof rec[0] * static_cast<size_t>(n - i));
        std::memmove(ch + i + 1, ch + i, sizeof ch[0] * static_cast<size_t>(nc - i));
        std::memcpy(keys + i * k, key, static_cast<size_t>(k));
        rec[i] = r;
        ch[i] = left;
        ++n;
        ++nc;
    }
    void erase(int entry, int child) {
        std::memmove(keys + entry * k, keys + (entry + 1) * k, static_cast<size_t>((n - entry - 1) * k));
        std::memmove(rec + entry, rec + entry + 1, sizeof rec[0] * static_cast<size_t>(n - entry - 1));
        std::memmove(ch + child, ch + child + 1, sizeof ch[0] * static_cast<size_t>(nc - child - 1));
        --n;
        --nc;
    }
};

namespace {

// The readers take the page's bytes, wherever they lie (a Page, or the
// file's bytes shown in place).
struct Layout {
    int m, k;
    int32_t child(const uint8_t *b, int i) const { return getle32(b + 4 * i); }
    int32_t child(const Page &p, int i) const { return child(p.b, i); }
    void setchild(Page &p, int i, int32_t v) const { putle32(p.b + 4 * i, v); }
    int32_t recpos(const uint8_t *b, int i) const { return getle32(b + 4 * (m + i)); }
    int32_t recpos(const Page &p, int i) const { return recpos(p.b, i); }
    void setrecpos(Page &p, int i, int32_t v) const { putle32(p.b + 4 * (m + i), v); }
    int keyoffset(int i) const { return 8 * m - 4 + i * k; }
    const uint8_t *key(const uint8_t *b, int i) const { return b + keyoffset(i); }
    const uint8_t *key(const Page &p, int i) const { return key(p.b, i); }
    void setkey(Page &p, int i, const uint8_t *key) const {
        std::memcpy(p.b + keyoffset(i), key, static_cast<size_t>(k));
    }
    int count(const uint8_t *b) const { return getle16(b + 510); }
    int count(const Page &p) const { return count(p.b); }
    void setcount(Page &p, int n) const { putle16(p.b + 510, static_cast<int16_t>(n)); }
    bool leaf(const uint8_t *b) const { return child(b, 0) == -1; }
    bool leaf(const Page &p) const { return leaf(p.b); }
};

// Asks for every cache line of a page at once: the binary search that
// follows then waits for memory once, not once per key it compares.
void prefetch(const uint8_t *page) {
    for (int off = 0; off < PAGESIZE; off += 64) __builtin_prefetch(page + off);
}

void appendpage(Run &r, const Layout &l, const Page &p) {
    const int count = l.count(p);
    r.addchild(l.child(p, 0));
    for (int i = 0; i < count; ++i) {
        r.addentry(l.key(p, i), l.recpos(p, i));
        r.addchild(l.child(p, i + 1));
    }
}

}  // namespace

Index::Index(int handle, int keylen, int32_t miscoff)
    : fd_(handle), k_(keylen), m_(orderfor(keylen)), miscoff_(miscoff) {
    FILES_CHECK(keylen >= 1 && keylen <= MAXKEYLEN);
}

namespace {

uint64_t word(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The 8 bytes with A-Z folded to a-z, all at once: a byte below 0x80 whose
// low seven bits lie in 'A'..'Z' gains 0x20 (no sum carries out of a byte).
uint64_t fold(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t low = w & ~high;
    const uint64_t atleastA = (low + ones * (0x80 - 'A')) & high;
    const uint64_t pastZ = (low + ones * (0x80 - 'Z' - 1)) & high;
    return w | ((atleastA & ~pastZ & ~w) >> 2);
}

// 8 bytes of a key folded, in an order in which unsigned comparison is
// the keys' (the first byte the most significant).
uint64_t orderword(uint64_t w) {
    return __builtin_bswap64(fold(w));
}

// The bytes of a key shorter than a word, as a word would hold them.
uint64_t shortword(const uint8_t *p, int k) {
    uint64_t w = 0;
    for (int i = k - 1; i >= 0; --i) w = w << 8 | p[i];
    return w;
}

}  // namespace

// The key sought, its words folded and in order once, so that a comparison
// folds only the page's key. Words 0..k/8-1, then (when k is not a multiple
// of 8) the word ending at the key's last byte: the bytes it shares with
// the word before compared equal already when it is reached.
struct Probe {
    int k;
    int words;
    uint64_t w[MAXKEYLEN / 8 + 1];

    Probe(const uint8_t *key, int keylen) : k(keylen), words(0) {
        if (k < 8) {
            w[words++] = orderword(shortword(key, k));
            return;
        }
        for (int i = 0; i + 8 <= k; i += 8) w[words++] = orderword(word(key + i));
        if (k % 8) w[words++] = orderword(word(key + k - 8));
    }

    // The sign vnl_memicmp gives for the page's key a against this key,
    // for a key shorter than a word (its one word is the whole key).
    int compareshort(const uint8_t *a) const {
        const uint64_t x = orderword(shortword(a, k));
        return x == w[0] ? 0 : x < w[0] ? -1 : 1;
    }
    // The same for a key of a word or more whose first word is a's.
    __attribute__((noinline)) int rest(const uint8_t *a) const {
        for (int j = 1; j < words; ++j) {
            const uint64_t x = orderword(word(a + (j < k / 8 ? 8 * j : k - 8)));
            if (x != w[j]) return x < w[j] ? -1 : 1;
        }
        return 0;
    }
};

// Returns the match or the insertion point (the number of keys below key),
// and in c the comparison of the key there with key (0 on a match, else not
// 0). For keys of a word or more the page's keys are counted, not halved:
// the first words of all of them are compared with the key's at once (no
// comparison waits for the one before, none is a branch), then the few
// whose first word is the key's are compared in full, in order.
int Index::search(const uint8_t *p, const Probe &key, int &c) const {
    const Layout l{m_, k_};
    const int count = l.count(p);
    c = 1;
    if (k_ < 8) return halve(p, key, count, c);
    const uint64_t first = key.w[0];
    int i = 0;
    for (int j = 0; j < count; ++j) i += orderword(word(l.key(p, j))) < first;
    for (; i < count && orderword(word(l.key(p, i))) == first; ++i) {
        c = key.rest(l.key(p, i));
        if (c >= 0) return i;
    }
    c = 1;
    return i;
}

// Binary search (keys shorter than a word), without a branch on the
// comparisons: whether a key is below the one sought is as likely as not.
int Index::halve(const uint8_t *p, const Probe &key, int count, int &c) const {
    const Layout l{m_, k_};
    if (count == 0) return 0;
    // The first key not below key lies in base..base+len.
    int base = 0;
    for (int len = count; len > 1;) {
        const int half = len / 2;
        base = key.compareshort(l.key(p, base + half - 1)) < 0 ? base + half : base;
        len -= half;
    }
    c = key.compareshort(l.key(p, base));
    if (c >= 0) return base;
    ++base;
    c = base < count ? key.compareshort(l.key(p, base)) : 1;
    return base;
}

void Index::checkcount(const uint8_t *p) const {
    const int count = Layout{m_, k_}.count(p);
    const int m = m_;
    FILES_CHECK(count >= 0 && count < m);
}

void Index::readpage(Page &p, int32_t pos) const {
    readat(fd_, pos, p.b, PAGESIZE);
    p.pos = pos;
    checkcount(p.b);
}

void Index::writepage(const Page &p) const {
    writeat(fd_, p.pos, p.b, PAGESIZE);
}

// Child i of a page that has just been read: -1 below a leaf, else a page
// position other than the root.
int32_t Index::descend(const uint8_t *p, int i) const {
    const Layout l{m_, k_};
    const int32_t t = l.child(p, i);
    const bool leaf = l.leaf(p);
    FILES_CHECK(leaf == (t == -1));
    FILES_CHECK(t == -1 || (t > 0 && t % PAGESIZE == 0));
    return t;
}

int32_t Index::newpage() {
    int32_t freepage;
    readlong(miscfile, int64_t{miscoff_} + 12, freepage);
    if (freepage == -1) {
        const int32_t length = filelength(fd_);
        FILES_CHECK(length % PAGESIZE == 0);
        return length;
    }
    FILES_CHECK(freepage > 0 && freepage % PAGESIZE == 0);
    int32_t next;
    readlong(fd_, freepage, next);
    writelong(miscfile, int64_t{miscoff_} + 12, next);
    return freepage;
}

void Index::releasepage(int32_t pos) {
    int32_t freepage;
    readlong(miscfile, int64_t{miscoff_} + 12, freepage);
    writelong(fd_, pos, freepage);
    writelong(miscfile, int64_t{miscoff_} + 12, pos);
}

void Index::load(Run &r, const Page &p) const {
    r.n = r.nc = 0;
    appendpage(r, Layout{m_, k_}, p);
}

// Entries from..from+count-1 of the run, with the children around them,
// become the page's entries 0..count-1.
void Index::store(const Run &r, int from, int count, Page &p) const {
    const Layout l{m_, k_};
    for (int i = 0; i < count; ++i) {
        l.setkey(p, i, r.key(from + i));
        l.setrecpos(p, i, r.rec[from + i]);
        l.setchild(p, i, r.ch[from + i]);
    }
    l.setchild(p, count, r.ch[from + count]);
    l.setcount(p, count);
}

// The pages of an index as a descent reads them: straight from the file's
// mapping when the unit has not changed it (and the transfers are not
// traced: each page is one then), else shown in place or copied by the
// pager. A page past the file's end is a read error either way.
class Pages {
  public:
    explicit Pages(int fd) : fd_(fd), whole_(iotrace ? pager::Mapped{} : pager::unchanged(fd)) {}
    // Page 0; null when the file is empty (an empty index).
    const uint8_t *root() {
        if (!whole_.bytes) return viewunlessend(fd_, 0, scratch_.b, PAGESIZE);
        return whole_.length == 0 ? nullptr : at(0);
    }
    const uint8_t *at(int32_t pos) {
        if (!whole_.bytes) return view(fd_, pos, scratch_.b, PAGESIZE);
        if (pos + PAGESIZE > whole_.length) stop(Fault::readerror);
        return whole_.bytes + pos;
    }

  private:
    int fd_;
    pager::Mapped whole_;
    Page scratch_;
};

namespace {

// The way to the last key a lookup found. A removal of that same key that
// follows while the index file is unchanged (a program finds a record,
// then deletes it) starts from it instead of searching again; the pager's
// version of the file tells that nothing was written to it since.
struct FoundPath {
    int fd = -1;
    uint64_t version = 0;
    int k = 0;
    uint8_t key[MAXKEYLEN];
    int n = 0;  // pages above the one holding the key
    int32_t pathpos[MAXKEY];
    int pathidx[MAXKEY];
    int32_t pos = -1;  // the page holding the key
    int i = 0;         // its entry there
};
FoundPath found;

}  // namespace

// The lookup that found the key wrote the pages above it into
// found.pathpos and found.pathidx as it went down.
void Index::remember(const uint8_t *key, int n, int32_t pos, int i) const {
    found.fd = fd_;
    found.version = pager::version(fd_);
    found.k = k_;
    std::memcpy(found.key, key, static_cast<size_t>(k_));
    found.n = n;
    found.pos = pos;
    found.i = i;
}

bool Index::recall(const uint8_t *key, int &n, int32_t *pathpos, int *pathidx, int32_t &pos, int &i) const {
    if (found.fd != fd_ || found.k != k_ || found.version != pager::version(fd_) ||
        vnl_memicmp(found.key, key, static_cast<size_t>(k_)) != 0)
        return false;
    n = found.n;
    std::copy(found.pathpos, found.pathpos + n, pathpos);
    std::copy(found.pathidx, found.pathidx + n, pathidx);
    pos = found.pos;
    i = found.i;
    return true;
}

// The pages are read in place where the pager can show them (nothing is
// written during a lookup), else copied into a scratch page.
// Down from the root (its bytes in p) to the page holding the key, or to
// the leaf where it would go. The pages passed above it go to pathpos, with
// the child taken in each to pathidx (n of them); pos is the last page's
// position, i the key's entry there or its insertion point, c 0 when the
// key is there. Returns the last page's bytes.
const uint8_t *Index::down(Pages &pages, const uint8_t *p, const Probe &probe, int32_t *pathpos, int *pathidx,
                           int &n, int32_t &pos, int &i, int &c) const {
    n = 0;
    pos = 0;
    for (;;) {
        FILES_CHECK(n < MAXKEY);
        if (n > 0) p = pages.at(pos);
        prefetch(p);
        checkcount(p);
        i = search(p, probe, c);
        if (c == 0) return p;
        const int32_t t = descend(p, i);
        if (t == -1) return p;
        pathpos[n] = pos;
        pathidx[n++] = i;
        pos = t;
    }
}

int32_t Index::lookup(const uint8_t *key) const {
    const Probe probe(key, k_);
    Pages pages(fd_);
    const uint8_t *p = pages.root();
    if (!p) return -1;
    found.fd = -1;  // its path is overwritten on the way down
    int n, i, c;
    int32_t pos;
    p = down(pages, p, probe, found.pathpos, found.pathidx, n, pos, i, c);
    if (c != 0) return -1;
    remember(key, n, pos, i);
    return Layout{m_, k_}.recpos(p, i);
}

// Down to the leaf with the pages read in place. A leaf with room takes the
// entry in place (only the bytes that change are written); a full one
// splits on the way back up.
bool Index::insert(const uint8_t *key, int32_t recpos) {
    const FileOperation operation;
    const Probe probe(key, k_);
    const Layout l{m_, k_};
    Pages pages(fd_);
    const uint8_t *p = pages.root();
    if (!p) {
        Page root;
        std::memset(root.b, 0xFF, PAGESIZE);
        root.pos = 0;
        l.setcount(root, 1);
        l.setrecpos(root, 0, recpos);
        l.setkey(root, 0, key);
        writepage(root);
        return true;
    }
    // The leaf's position follows those above it on the path (down()
    // leaves room: fewer than MAXKEY pages lie above it).
    int32_t pathpos[MAXKEY];
    int pathidx[MAXKEY];
    int n, i, c;
    int32_t pos;
    p = down(pages, p, probe, pathpos, pathidx, n, pos, i, c);
    if (c == 0) return false;
    const int count = l.count(p);
    if (count < m_ - 1) {
        insertinleaf(pos, p, i, count, key, recpos);
    } else {
        pathpos[n] = pos;
        split(pathpos, n + 1, key, recpos);
    }
    return true;
}

// New entry i of the leaf at pos (its bytes in `page`), which has room:
// entries i..count-1 move up one.
void Index::insertinleaf(int32_t pos, const uint8_t *page, int i, int count, const uint8_t *key,
                         int32_t recpos) {
    const Layout l{m_, k_};
    const auto after = static_cast<size_t>(count - i);
    const auto k = static_cast<size_t>(k_);
    uint8_t *r = modifyat(fd_, pos + 4 * (m_ + i), static_cast<int>(4 * (after + 1)));
    std::memmove(r + 4, r, 4 * after);
    putle32(r, recpos);
    uint8_t *kp = modifyat(fd_, pos + l.keyoffset(i), static_cast<int>(k * (after + 1)));
    std::memmove(kp + k, kp, k * after);
    std::memcpy(kp, key, k);
    // Every child 0..count of a leaf is -1, the new last one included.
    if (l.child(page, count + 1) != -1) putle32(modifyat(fd_, pos + 4 * (count + 1), 4), -1);
    putle16(modifyat(fd_, pos + 510, 2), static_cast<int16_t>(count + 1));
}

// The entry goes into the full leaf at the end of the path; full pages
// split upwards, the middle entry going up, a split root growing the tree.
void Index::split(const int32_t *pathpos, int n, const uint8_t *key, int32_t recpos) {
    const Layout l{m_, k_};
    // The entry carried up: key, record position and its left page.
    uint8_t ekey[MAXKEYLEN];
    std::memcpy(ekey, key, static_cast<size_t>(k_));
    int32_t erec = recpos, eleft = -1;
    const int m = m_, lower = m / 2, upper = m - 1 - m / 2;
    Run run(k_);
    Page p;
    for (int level = n - 1; level >= 0; --level) {
        readpage(p, pathpos[level]);
        int c;
        const int i = search(p.b, Probe(ekey, k_), c);
        FILES_CHECK(c != 0);
        const int count = l.count(p);
        load(run, p);
        run.insert(i, ekey, erec, eleft);
        if (count < m - 1) {
            store(run, 0, count + 1, p);
            writepage(p);
            return;
        }
        // Full page: the lower part goes to a new page, the middle entry up.
        Page low = p;
        low.pos = newpage();
        store(run, 0, lower, low);
        writepage(low);
        if (level > 0) {
            std::memcpy(ekey, run.key(lower), static_cast<size_t>(k_));
            erec = run.rec[lower];
            eleft = low.pos;
            store(run, lower + 1, upper, p);
            writepage(p);
            continue;
        }
        // The root stays at offset 0 and gets both halves as its children.
        Page high = p;
        high.pos = newpage();
        store(run, lower + 1, upper, high);
        writepage(high);
        l.setcount(p, 1);
        l.setchild(p, 0, low.pos);
        l.setrecpos(p, 0, run.rec[lower]);
        l.setkey(p, 0, run.key(lower));
        l.setchild(p, 1, high.pos);
        writepage(p);
    }
}

// Down to the key with the pages read in place. A key in a leaf that keeps
// enough entries (or in a leaf root) goes in place; otherwise the pages
// are copied and rebalanced.
void Index::remove(const uint8_t *key) {
    const FileOperation operation;
    const Layout l{m_, k_};
    int32_t pathpos[MAXKEY];
    int pathidx[MAXKEY];
    int n, i;
    Pages pages(fd_);
    const uint8_t *p;
    int32_t pos;
    if (recall(key, n, pathpos, pathidx, pos, i)) {
        p = pages.at(pos);
        checkcount(p);
        FILES_CHECK(i < l.count(p));
    } else {
        int c;
        p = down(pages, pages.at(0), Probe(key, k_), pathpos, pathidx, n, pos, i, c);
        if (c != 0) {
            // Below a leaf: the key is not in the index.
            const int32_t t = descend(p, i);
            FILES_CHECK(t >= 0);
        }
    }
    const int count = l.count(p);
    if (l.leaf(p) && (pos == 0 || count - 1 >= (m_ - 1) / 2)) {
        removefromleaf(pos, i, count);
        return;
    }
    Page cur;
    readpage(cur, pos);
    Run run(k_);
    if (!l.leaf(cur)) {
        // Replace the key by its successor, the first key of the leftmost leaf
        // of the right subtree, written in place; that leaf loses it.
        const int32_t q = cur.pos;
        FILES_CHECK(n < MAXKEY);
        pathpos[n] = q;
        pathidx[n++] = i + 1;
        int32_t t = descend(cur.b, i + 1);
        for (;;) {
            FILES_CHECK(t >= 0);
            readpage(cur, t);
            if (l.leaf(cur)) break;
            FILES_CHECK(n < MAXKEY);
            pathpos[n] = t;
            pathidx[n++] = 0;
            t = descend(cur.b, 0);
        }
        const int count = l.count(cur);
        FILES_CHECK(count > 0);
        writelong(fd_, int64_t{q} + 4 * (m_ + i), l.recpos(cur, 0));
        writeat(fd_, int64_t{q} + l.keyoffset(i), l.key(cur, 0), k_);
        i = 0;
    }
    load(run, cur);
    run.erase(i, i + 1);
    store(run, 0, run.n, cur);
    writepage(cur);
    rebalance(cur, pathpos, pathidx, n);
}

// Entry i of the leaf at pos goes: entries i+1..count-1 move down one.
void Index::removefromleaf(int32_t pos, int i, int count) {
    const Layout l{m_, k_};
    const int after = count - 1 - i;
    if (after > 0) {
        uint8_t *r = modifyat(fd_, pos + 4 * (m_ + i), 4 * after);
        std::memmove(r, r + 4, static_cast<size_t>(4 * after));
        uint8_t *kp = modifyat(fd_, pos + l.keyoffset(i), k_ * after);
        std::memmove(kp, kp + k_, static_cast<size_t>(k_ * after));
    }
    putle16(modifyat(fd_, pos + 510, 2), static_cast<int16_t>(count - 1));
}

void Index::rebalance(Page &cur, const int32_t *pathpos, const int *pathidx, int n) {
    const Layout l{m_, k_};
    const int m = m_, minkeys = (m - 1) / 2;
    Run run(k_), prun(k_);
    Page parent, sib;
    while (cur.pos != 0 && l.count(cur) < minkeys) {
        FILES_CHECK(n > 0);
        readpage(parent, pathpos[n - 1]);
        const int j = pathidx[n - 1];
        const int pcount = l.count(parent);
        FILES_CHECK(pcount > 0 && j <= pcount);
        // The first child pairs with its right sibling, any other with its left.
        const int sepidx = j == 0 ? 0 : j - 1;
        const int32_t t = descend(parent.b, j == 0 ? 1 : j - 1);
        FILES_CHECK(t >= 0);
        readpage(sib, t);
        Page &left = j == 0 ? cur : sib;
        Page &right = j == 0 ? sib : cur;
        const int nl = l.count(left), nr = l.count(right);
        load(run, left);
        run.addentry(l.key(parent, sepidx), l.recpos(parent, sepidx));
        appendpage(run, l, right);
        if (nl + nr < m - 1) {
            // Merge into the sibling; the parent loses the separator and the
            // pointer to the current page.
            store(run, 0, run.n, sib);
            load(prun, parent);
            prun.erase(sepidx, j);
            store(prun, 0, prun.n, parent);
            releasepage(cur.pos);
            if (parent.pos == 0 && prun.n == 0) {
                releasepage(sib.pos);
                sib.pos = 0;
                writepage(sib);
                return;
            }
            writepage(sib);
            writepage(parent);
            cur = parent;
            --n;
            continue;
        }
        // Redistribute through the separator.
        const int a = (nl + nr) / 2;
        store(run, 0, a, left);
        l.setkey(parent, sepidx, run.key(a));
        l.setrecpos(parent, sepidx, run.rec[a]);
        store(run, a + 1, nl + nr - a, right);
        writepage(cur);
        writepage(sib);
        writepage(parent);
        return;
    }
}

}  // namespace vnl::files
