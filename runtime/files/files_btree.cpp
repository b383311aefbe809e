// files_btree.cpp - B-tree index of a keyed file, kept in <file>.idx: its
// pages (laid out as files_format.h says) searched, split, merged and
// borrowed between, and its free-page list.
//
// Free pages form a list whose head is `freepage` at header offset + 12 in
// misc.dat; a free page holds the next free page in its first 4 bytes.
//
// Keys compare as format::comparekeys does (A-Z folded to a-z, unsigned
// bytes); the search here compares eight bytes at a time in that order.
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
    for (int k = 1; k <= MAXPAGEKEY; ++k) {
        const int m = Index::orderfor(k);
        if (m > MAXORDER || (2 * m - 1) * k > RUNKEYS) return false;
    }
    return true;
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

// The page accessors of files_format.h for one order and key length. The
// readers take the page's bytes, wherever they lie (a Page, or the file's
// bytes shown in place).
struct PageShape {
    int m, k;
    int32_t child(const uint8_t *b, int i) const { return format::pagechild(b, i); }
    int32_t child(const Page &p, int i) const { return child(p.b, i); }
    void setchild(Page &p, int i, int32_t v) const { format::setpagechild(p.b, i, v); }
    int recposoffset(int i) const { return format::pagerecposoffset(m, i); }
    int32_t recpos(const uint8_t *b, int i) const { return format::pagerecpos(b, m, i); }
    int32_t recpos(const Page &p, int i) const { return recpos(p.b, i); }
    void setrecpos(Page &p, int i, int32_t v) const { format::setpagerecpos(p.b, m, i, v); }
    int keyoffset(int i) const { return format::pagekeyoffset(m, k, i); }
    const uint8_t *key(const uint8_t *b, int i) const { return format::pagekey(b, m, k, i); }
    const uint8_t *key(const Page &p, int i) const { return key(p.b, i); }
    void setkey(Page &p, int i, const uint8_t *key) const { format::setpagekey(p.b, m, k, i, key); }
    int count(const uint8_t *b) const { return format::pagecount(b); }
    int count(const Page &p) const { return count(p.b); }
    void setcount(Page &p, int n) const { format::setpagecount(p.b, n); }
    bool leaf(const uint8_t *b) const { return child(b, 0) == -1; }
    bool leaf(const Page &p) const { return leaf(p.b); }
};

// Asks for every cache line of a page at once: the binary search that
// follows then waits for memory once, not once per key it compares.
void prefetch(const uint8_t *page) {
    for (int off = 0; off < PAGESIZE; off += 64) __builtin_prefetch(page + off);
}

void appendpage(Run &r, const PageShape &l, const Page &p) {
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
    FILES_CHECK(keylen >= 1 && keylen <= MAXPAGEKEY);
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
    uint64_t w[MAXPAGEKEY / 8 + 1];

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
    const PageShape l{m_, k_};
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
    const PageShape l{m_, k_};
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
    const int count = PageShape{m_, k_}.count(p);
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
    const PageShape l{m_, k_};
    const int32_t t = l.child(p, i);
    const bool leaf = l.leaf(p);
    FILES_CHECK(leaf == (t == -1));
    FILES_CHECK(t == -1 || (t > 0 && t % PAGESIZE == 0));
    return t;
}

int32_t Index::newpage() {
    int32_t freepage;
    readlong(miscfile, int64_t{miscoff_} + format::HEADER_FREEPAGE, freepage);
    if (freepage == -1) {
        const int32_t length = filelength(fd_);
        FILES_CHECK(length % PAGESIZE == 0);
        return length;
    }
    FILES_CHECK(freepage > 0 && freepage % PAGESIZE == 0);
    int32_t next;
    readlong(fd_, freepage, next);
    writelong(miscfile, int64_t{miscoff_} + format::HEADER_FREEPAGE, next);
    return freepage;
}

void Index::releasepage(int32_t pos) {
    int32_t freepage;
    readlong(miscfile, int64_t{miscoff_} + format::HEADER_FREEPAGE, freepage);
    writelong(fd_, pos, freepage);
    writelong(miscfile, int64_t{miscoff_} + format::HEADER_FREEPAGE, pos);
}

void Index::load(Run &r, const Page &p) const {
    r.n = r.nc = 0;
    appendpage(r, PageShape{m_, k_}, p);
}

// Entries from..from+count-1 of the run, with the children around them,
// become the page's entries 0..count-1.
void Index::store(const Run &r, int from, int count, Page &p) const {
    const PageShape l{m_, k_};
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
        if (!whole_.bytes) return last_ = viewunlessend(fd_, 0, scratch_.b, PAGESIZE);
        return whole_.length == 0 ? nullptr : at(0);
    }
    const uint8_t *at(int32_t pos) {
        if (!whole_.bytes) return last_ = view(fd_, pos, scratch_.b, PAGESIZE);
        if (pos + PAGESIZE > whole_.length) stop(Fault::readerror);
        return last_ = whole_.bytes + pos;
    }
    // The bytes of the page read last.
    const uint8_t *last() const { return last_; }

  private:
    int fd_;
    pager::Mapped whole_;
    Page scratch_;
    const uint8_t *last_ = nullptr;
};

namespace {

// A path as deep as the limit means a damaged tree (pages that lead back
// to themselves).
void checkdepth(int depth) {
    if (!(depth < MAXDEPTH)) assertfail("n < MAXKEY", __LINE__, __FILE__);
}

}  // namespace

void IndexPath::godown(int child, int32_t next) {
    checkdepth(depth);
    above[depth] = pos;
    taken[depth++] = child;
    pos = next;
}

// Down from the root (its bytes in root) to the page holding the key, or
// to the leaf where it would go; pages.last() then holds that page's bytes.
// The pages are read in place where the pager can show them (nothing is
// written during a descent), else copied into a scratch page.
IndexPath Index::down(Pages &pages, const uint8_t *root, const Probe &probe) const {
    IndexPath path;
    path.fd = fd_;
    path.version = pager::version(fd_);
    const uint8_t *p = root;
    for (;;) {
        checkdepth(path.depth);
        if (path.depth > 0) p = pages.at(path.pos);
        prefetch(p);
        checkcount(p);
        int c;
        path.slot = search(p, probe, c);
        path.match = c == 0;
        if (path.match) return path;
        const int32_t t = descend(p, path.slot);
        if (t == -1) return path;
        path.godown(path.slot, t);
    }
}

IndexPath Index::lookup(const uint8_t *key) const {
    const Probe probe(key, k_);
    Pages pages(fd_);
    const uint8_t *root = pages.root();
    if (!root) return IndexPath{};
    IndexPath path = down(pages, root, probe);
    if (path.match) path.recpos = PageShape{m_, k_}.recpos(pages.last(), path.slot);
    return path;
}

// Whether the path of an earlier lookup still leads to the key: the file is
// unchanged since, and the entry it names holds the key (bytes of the page
// it reached in page).
bool Index::leadsto(const IndexPath &found, const uint8_t *page, const uint8_t *key) const {
    return PageShape{m_, k_}.count(page) > found.slot &&
           format::comparekeys(PageShape{m_, k_}.key(page, found.slot), key, static_cast<size_t>(k_)) == 0;
}

// Down to the leaf with the pages read in place. A leaf with room takes the
// entry in place (only the bytes that change are written); a full one
// splits on the way back up.
bool Index::insert(const uint8_t *key, int32_t recpos) {
    const FileOperation operation;
    const Probe probe(key, k_);
    const PageShape l{m_, k_};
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
    const IndexPath path = down(pages, p, probe);
    if (path.match) return false;
    p = pages.last();
    const int count = l.count(p);
    if (count < m_ - 1)
        insertinleaf(path, p, count, key, recpos);
    else
        split(path, key, recpos);
    return true;
}

// New entry at the path's slot of the leaf it reached (its bytes in
// `page`), which has room: the entries from the slot on move up one.
void Index::insertinleaf(const IndexPath &path, const uint8_t *page, int count, const uint8_t *key,
                         int32_t recpos) {
    const PageShape l{m_, k_};
    const int32_t pos = path.pos;
    const int i = path.slot;
    const auto after = static_cast<size_t>(count - i);
    const auto k = static_cast<size_t>(k_);
    uint8_t *r = modifyat(fd_, pos + l.recposoffset(i), static_cast<int>(4 * (after + 1)));
    std::memmove(r + 4, r, 4 * after);
    putle32(r, recpos);
    uint8_t *kp = modifyat(fd_, pos + l.keyoffset(i), static_cast<int>(k * (after + 1)));
    std::memmove(kp + k, kp, k * after);
    std::memcpy(kp, key, k);
    // Every child 0..count of a leaf is -1, the new last one included.
    if (l.child(page, count + 1) != -1)
        putle32(modifyat(fd_, pos + format::pagechildoffset(count + 1), 4), -1);
    putle16(modifyat(fd_, pos + format::PAGE_COUNT, 2), static_cast<int16_t>(count + 1));
}

// The entry goes into the full leaf the path reached; full pages split
// upwards, the middle entry going up, a split root growing the tree.
void Index::split(const IndexPath &path, const uint8_t *key, int32_t recpos) {
    const PageShape l{m_, k_};
    // The entry carried up: key, record position and its left page.
    uint8_t ekey[MAXPAGEKEY];
    std::memcpy(ekey, key, static_cast<size_t>(k_));
    int32_t erec = recpos, eleft = -1;
    const int m = m_, lower = m / 2, upper = m - 1 - m / 2;
    Run run(k_);
    Page p;
    for (int level = path.depth; level >= 0; --level) {
        readpage(p, level == path.depth ? path.pos : path.above[level]);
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
void Index::remove(const uint8_t *key, const IndexPath &found) {
    const FileOperation operation;
    const PageShape l{m_, k_};
    Pages pages(fd_);
    IndexPath path;
    const uint8_t *p = nullptr;
    if (found.match && found.fd == fd_ && found.version == pager::version(fd_)) {
        p = pages.at(found.pos);
        checkcount(p);
        if (leadsto(found, p, key)) path = found;
    }
    if (!path.match) {
        path = down(pages, pages.at(0), Probe(key, k_));
        p = pages.last();
        // Below a leaf: the key is not in the index.
        if (!path.match) {
            const int32_t t = descend(p, path.slot);
            FILES_CHECK(t >= 0);
        }
    }
    int i = path.slot;
    const int count = l.count(p);
    if (l.leaf(p) && (path.pos == 0 || count - 1 >= (m_ - 1) / 2)) {
        removefromleaf(path.pos, i, count);
        return;
    }
    Page cur;
    readpage(cur, path.pos);
    Run run(k_);
    if (!l.leaf(cur)) {
        // Replace the key by its successor, the first key of the leftmost leaf
        // of the right subtree, written in place; that leaf loses it.
        const int32_t q = cur.pos;
        int32_t t = descend(cur.b, i + 1);
        path.godown(i + 1, t);
        for (;;) {
            FILES_CHECK(t >= 0);
            readpage(cur, t);
            if (l.leaf(cur)) break;
            t = descend(cur.b, 0);
            path.godown(0, t);
        }
        const int count = l.count(cur);
        FILES_CHECK(count > 0);
        writelong(fd_, int64_t{q} + l.recposoffset(i), l.recpos(cur, 0));
        writeat(fd_, int64_t{q} + l.keyoffset(i), l.key(cur, 0), k_);
        i = 0;
    }
    load(run, cur);
    run.erase(i, i + 1);
    store(run, 0, run.n, cur);
    writepage(cur);
    rebalance(cur, path);
}

// Entry i of the leaf at pos goes: entries i+1..count-1 move down one.
void Index::removefromleaf(int32_t pos, int i, int count) {
    const PageShape l{m_, k_};
    const int after = count - 1 - i;
    if (after > 0) {
        uint8_t *r = modifyat(fd_, pos + l.recposoffset(i), 4 * after);
        std::memmove(r, r + 4, static_cast<size_t>(4 * after));
        uint8_t *kp = modifyat(fd_, pos + l.keyoffset(i), k_ * after);
        std::memmove(kp, kp + k_, static_cast<size_t>(k_ * after));
    }
    putle16(modifyat(fd_, pos + format::PAGE_COUNT, 2), static_cast<int16_t>(count - 1));
}

// Up the path from its last page (cur), merging or borrowing while a page
// holds fewer keys than a page must.
void Index::rebalance(Page &cur, IndexPath &path) {
    const PageShape l{m_, k_};
    const int m = m_, minkeys = (m - 1) / 2;
    Run run(k_), prun(k_);
    Page parent, sib;
    while (cur.pos != 0 && l.count(cur) < minkeys) {
        const int n = path.depth;
        FILES_CHECK(n > 0);
        readpage(parent, path.above[n - 1]);
        const int j = path.taken[n - 1];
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
            --path.depth;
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
