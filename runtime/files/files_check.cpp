// files_check.cpp - the integrity walk (see files_check.h). The formats it
// checks are the ones of files_format.h, whose constants it uses; it reads
// the bytes itself, every position checked first. Every walk is bounded: a set of visited positions ends any
// cycle, and every position is checked against the file before it is read.
// The files are mapped read-only (files_mappedfile.h says what a file shortened
// under the walk does); the walk keeps a few bytes per record and reads every
// key where it lies.
//
// Positions in problems: a record position for <file>.dat (the record that
// holds the wrong value), a page position for <file>.idx, the byte offset of
// the header field for misc.dat.

#include "files_check.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace vnl::files {

namespace {

constexpr int PAGESIZE = format::PAGESIZE;
constexpr int MAXDEPTH = 32;  // the index operations refuse deeper trees

// A set of positions in one file: a byte per record (or page) slot, so that
// the walk stays linear in the data, and an ordinary set for the positions
// a damaged file may hold off that grid.
class PositionSet {
  public:
    // step_ is declared before slots_, so it is already set, and at least 1, when the slot count
    // divides by it. With step 100 and limit 250 there are three slots, for 0, 100 and 200.
    PositionSet(int64_t step, int64_t limit)
        : step_(step > 0 ? step : 1), slots_(limit > 0 ? static_cast<size_t>(limit / step_) + 1 : 0) {}
    template <class It>
    PositionSet(int64_t step, int64_t limit, It first, It last) : PositionSet(step, limit) {
        for (; first != last; ++first) insert(*first);
    }
    // True when pos was not in the set yet.
    bool insert(int64_t pos) {
        // A negative, misaligned or far position has no slot; keeping it in the ordinary set still
        // lets a second insert of the same value return false.
        if (!ongrid(pos)) return others_.insert(pos).second;
        uint8_t &slot = slots_[static_cast<size_t>(pos / step_)];
        const bool fresh = slot == 0;
        slot = 1;
        return fresh;
    }
    bool count(int64_t pos) const {
        return ongrid(pos) ? slots_[static_cast<size_t>(pos / step_)] != 0 : others_.count(pos) != 0;
    }

  private:
    // The sign is tested before the cast, which would turn a negative position into a huge index.
    bool ongrid(int64_t pos) const {
        return pos >= 0 && pos % step_ == 0 && static_cast<size_t>(pos / step_) < slots_.size();
    }
    int64_t step_;
    std::vector<uint8_t> slots_;
    std::set<int64_t> others_;
};

// Reads four bytes, lowest first, so neither alignment nor the host's byte order matters: 10 01 00
// 00 in hex gives 272. When the four bytes don't all lie inside b, it returns false and leaves v
// as it was.
bool get32(std::string_view b, int64_t at, int32_t &v) {
    if (at < 0 || static_cast<uint64_t>(at) + 4 > b.size()) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + at;
    v = static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                             uint32_t{p[3]} << 24);
    return true;
}

// A position outside b reads as -1, the same value that ends a chain, so a loop following links
// through at32 stops there instead of reading past the end.
int32_t at32(std::string_view b, int64_t at) {
    int32_t v = -1;
    get32(b, at, v);
    return v;
}

std::string num(int64_t v) {
    return std::to_string(v);
}

}  // namespace

// The braces fill ChildLayout by position, so this order must follow its members. The first three
// offsets are counted from the link fields in the child record, the last two from the first/last
// pair in the parent record.
ChildLayout childlayout(std::string parent, std::string child, int linkoffset, int firstoffset) {
    return {std::move(parent),
            std::move(child),
            linkoffset + format::LINK_PARENT,
            linkoffset + format::LINK_NEXT,
            linkoffset + format::LINK_PREV,
            firstoffset + format::CHILDREN_FIRST,
            firstoffset + format::CHILDREN_LAST};
}

// A negative position means the problem concerns the file as a whole, and the " at ..." part is
// left out.
std::string describe(const Problem &p) {
    std::string s = p.file;
    if (p.position >= 0) s += " at " + num(p.position);
    s += ": " + p.what;
    if (p.severity == Severity::suspicious) s += " (suspicious)";
    return s;
}

// The shared length is compared first, and only a tie there lets the length decide: "ab" sorts
// before "abc".
int comparekeys(const std::string &a, const std::string &b) {
    const int c = format::comparekeys(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Walk::Walk(std::string directory) : dir_(std::move(directory)) {}

void Walk::add(const std::string &file, int64_t pos, std::string what, Severity s) {
    problems_.push_back({file, pos, s, std::move(what)});
}

// Opens a file on first use and keeps the mapping in files_ under its name. A failed open is kept
// as well, so its problem is added once however often the bytes are asked for. A missing file is
// passed over silently when missingisempty_ is set.
std::string_view Walk::bytes(const std::string &file) {
    auto it = files_.find(file);
    if (it != files_.end()) return it->second.bytes();
    MappedFile m;
    std::string why;
    bool missing = false;
    if (!m.open(dir_ + "/" + file, why, missing) && (!missing || !missingisempty_)) add(file, -1, why);
    return files_.emplace(file, std::move(m)).first->second.bytes();
}

// Field 0 freerecord, 1 firstrecord, 2 lastrecord, 3 freepage.
int32_t Walk::header(const FileLayout &f, int field) {
    // The fields are four bytes each, so field 2 of a header at 32 is read at byte 40. A header
    // past the end of misc.dat reads as -1, an empty list.
    return at32(bytes("misc.dat"), int64_t{f.miscoff} + 4 * field);
}

// The whole record must fit, not just its start: with records of 100 in a file of 250 bytes, 0 and
// 100 pass and 200 does not. recordsize must not be 0 here, which layoutfault has ruled out before
// the chain walks ask.
bool Walk::onboundary(const FileLayout &f, int64_t pos) {
    const std::string_view dat = bytes(f.name + ".dat");
    return pos >= 0 && pos % f.recordsize == 0 &&
           static_cast<uint64_t>(pos) + static_cast<uint64_t>(f.recordsize) <= dat.size();
}

namespace {

// A layout the walk cannot use; "" when it is sound.
std::string layoutfault(const FileLayout &f) {
    if (f.name.empty()) return "a file without a name";
    if (f.miscoff < 0) return "a negative misc.dat offset";
    // A table is judged by its size and record count alone; the link and key rules below are for
    // files with a .dat of their own.
    if (f.table) return f.recordsize > 0 && f.tablerecords >= 0 ? "" : "a table without a record size";
    // The first 8 bytes of a record are its next and prev links, at 0 and 4.
    if (f.recordsize < 8) return "a record size below 8";
    if (f.keylength < 0 || f.keylength > format::MAXPAGEKEY)
        return "a key length outside 0.." + num(format::MAXPAGEKEY);
    // The key may not overlap the two links and must end inside the record, since checkindex later
    // reads it from the record without another bounds check. Key length 0 means no index, and the
    // key offset is then ignored.
    if (f.keylength > 0 && (f.keyoffset < 8 || f.keyoffset + f.keylength > f.recordsize))
        return "a key field outside the record";
    return "";
}

}  // namespace

// Walks the record chain and the free list of one file and keeps the result by name, so later
// callers get the same contents and the problems are told once. On a bad link the walk stops, and
// the contents hold what was reached up to there.
const ChainContents &Walk::chain(const FileLayout &f) {
    if (auto it = chains_.find(f.name); it != chains_.end()) return it->second;
    ChainContents c;
    const std::string dat = f.name + ".dat";
    // A table has no chain, so it gets empty contents without a problem; a faulty layout gets the
    // same contents and one problem.
    if (const std::string fault = layoutfault(f); !fault.empty() || f.table) {
        if (!fault.empty()) add(dat, -1, "layout has " + fault);
        return chains_[f.name] = c;
    }
    const std::string_view misc = bytes("misc.dat");
    // The fourth field, freepage, exists only for a file with an index.
    const int headersize = f.keylength > 0 ? 16 : 12;
    if (static_cast<uint64_t>(f.miscoff) + headersize > misc.size()) {
        add("misc.dat", f.miscoff, "the header of " + f.name + " lies past the end of the file");
        return chains_[f.name] = c;
    }
    const std::string_view b = bytes(dat);
    // A partial record at the end is not counted, in step with onboundary, which refuses it.
    // slot() may therefore be used as an index only after onboundary has accepted the position.
    const size_t records = b.size() / static_cast<size_t>(f.recordsize);
    std::vector<bool> seen(records, false);
    auto slot = [&](int32_t pos) { return static_cast<size_t>(pos / f.recordsize); };

    // The chain: from firstrecord through next, prev agreeing at every step.
    std::string holder = "misc.dat";
    // holder and holderpos name the place the next position was read from, so that a bad link is
    // reported where it is stored, not where it points. The walk starts from firstrecord, 4 bytes
    // into the header.
    int64_t holderpos = f.miscoff + 4;
    int32_t prev = -1;
    bool whole = true;
    for (int32_t pos = header(f, 1); pos != -1; pos = at32(b, pos)) {
        if (!onboundary(f, pos)) {
            add(holder, holderpos, "the record chain reaches " + num(pos) + ", not a record of " + dat);
            whole = false;
            break;
        }
        // Marking each record as it is passed bounds the loop by the number of records, even when
        // next links form a ring.
        if (seen[slot(pos)]) {
            add(holder, holderpos, "the record chain comes back to " + num(pos) + " (a cycle)");
            whole = false;
            break;
        }
        seen[slot(pos)] = true;
        // A wrong prev is reported but does not end the walk, which depends on next alone. The
        // first record must have prev -1.
        if (at32(b, int64_t{pos} + 4) != prev)
            add(dat, pos,
                "prev is " + num(at32(b, int64_t{pos} + 4)) + ", the chain comes from " + num(prev));
        c.records.push_back(pos);
        prev = pos;
        holder = dat;
        holderpos = pos;
    }
    // lastrecord is compared only when the chain was followed to its end; after a break, prev is
    // merely the last record reached. For an empty chain both must be -1.
    if (whole && header(f, 2) != prev)
        add("misc.dat", f.miscoff + 8,
            "lastrecord of " + f.name + " is " + num(header(f, 2)) + ", the chain ends at " + num(prev));

    // The free list: from freerecord through next, never a live record.
    holder = "misc.dat";
    holderpos = f.miscoff;
    std::vector<bool> free(records, false);
    for (int32_t pos = header(f, 0); pos != -1; pos = at32(b, pos)) {
        if (!onboundary(f, pos)) {
            add(holder, holderpos, "the free-record list reaches " + num(pos) + ", not a record of " + dat);
            break;
        }
        // seen still holds the records of the chain, so a record that is both live and free is
        // caught here; the free list's own cycles need the separate vector.
        if (seen[slot(pos)]) {
            add(holder, holderpos, "the free-record list reaches " + num(pos) + ", a live record");
            break;
        }
        if (free[slot(pos)]) {
            add(holder, holderpos, "the free-record list comes back to " + num(pos) + " (a cycle)");
            break;
        }
        free[slot(pos)] = true;
        c.freelist.push_back(pos);
        holder = dat;
        holderpos = pos;
    }
    return chains_[f.name] = std::move(c);
}

void Walk::checkrecords(const FileLayout &f, const ChainContents &c) {
    const std::string dat = f.name + ".dat";
    const auto size = static_cast<int64_t>(bytes(dat).size());
    // The position given is where the partial record starts: 250 bytes with records of 100 gives
    // 200.
    if (size % f.recordsize != 0)
        add(dat, size - size % f.recordsize,
            "the file ends in a partial record (" + num(size) + " bytes, records of " + num(f.recordsize) +
                ")");
    PositionSet accounted(f.recordsize, size, c.records.begin(), c.records.end());
    for (int32_t pos : c.freelist) accounted.insert(pos);
    int64_t lost = 0, firstlost = -1;
    for (int64_t pos = 0; pos + f.recordsize <= size; pos += f.recordsize) {
        if (accounted.count(static_cast<int32_t>(pos))) continue;
        if (lost++ == 0) firstlost = pos;
    }
    // However many records are lost, one problem is added, with their number and the position of
    // the first.
    if (lost > 0)
        add(dat, firstlost,
            num(lost) + (lost == 1 ? " record is" : " records are") + " neither in the chain nor free");
}

// Checks the tree from the root at page 0 and hands each entry it reaches to the visitor, a page's
// children and keys taken alternately, so a sound tree yields its entries in key order. The
// free-page list and unaccounted pages are checked afterwards.
template <class Visit>
// NOLINTNEXTLINE(readability-function-size): one bounded walk; its checks read in order
IndexContents Walk::walktree(const FileLayout &f, Visit &&entry) {
    IndexContents out;
    // A tree walked before is walked again without telling its problems twice.
    const size_t told = problems_.size();
    // insert reports whether the name was new, so a second walk of the same file is recognised
    // here and its problems are cut off at the end.
    const bool again = !walkedtrees_.insert(f.name).second;
    const std::string idx = f.name + ".idx";
    const std::string_view b = bytes(idx);
    const int k = f.keylength, m = format::pageorder(k);
    const auto size = static_cast<int64_t>(b.size());
    if (size % PAGESIZE != 0)
        add(idx, size - size % PAGESIZE, "the file ends in a partial page (" + num(size) + " bytes)");
    out.pages = static_cast<int>(size / PAGESIZE);
    // One set serves both the tree and the free-page list, which is how a page that is in both, or
    // in either twice, comes to light.
    PositionSet seen(PAGESIZE, size);
    int leafdepth = -1;
    auto valid = [&](int32_t p) { return p >= 0 && p % PAGESIZE == 0 && int64_t{p} + PAGESIZE <= size; };
    // Gives a pointer into the mapped file without any check; the page must have passed valid()
    // and i must be below a key count already found in range.
    auto keyat = [&](int32_t p, int i) { return b.data() + p + format::pagekeyoffset(m, k, i); };

    // Visits the subtree at page p whose keys lie strictly between lo and hi.
    auto visit = [&](auto &self, int32_t p, int32_t from, int depth, const char *lo, const char *hi) -> void {
        // Page 0 is the root, so a child link to it is as wrong as one outside the file.
        if (!valid(p) || (depth > 0 && p == 0)) {
            add(idx, from, "a child reaches " + num(p) + ", not a page of the file");
            return;
        }
        if (!seen.insert(p)) {
            add(idx, from, "page " + num(p) + " is reached twice");
            return;
        }
        // The root has depth 0, so depths 0 to 31 are walked. This also bounds the recursion.
        if (depth >= MAXDEPTH) {
            add(idx, p, "the tree is deeper than " + num(MAXDEPTH) + " levels");
            return;
        }
        const auto *u = reinterpret_cast<const unsigned char *>(b.data()) + p;
        // The two bytes are taken as a signed 16-bit number, so FF FF gives -1 and is refused
        // below rather than read as 65535.
        const int n = static_cast<int16_t>(u[format::PAGE_COUNT] | u[format::PAGE_COUNT + 1] << 8);
        // A page of order m has room for m - 1 keys. A count outside that range ends the visit,
        // because the key, child and record offsets computed below rest on it.
        if (n < 0 || n > m - 1) {
            add(idx, p, "the key count " + num(n) + " lies outside 0.." + num(m - 1));
            return;
        }
        // A leaf is known by its first child being -1; the loop below then expects the same of its
        // other children.
        const bool leaf = at32(b, p) == -1;
        // Pages other than the root must be about half full: with order 5, at least 2 of 4 keys.
        // The root may hold fewer.
        if (p != 0 && n < (m - 1) / 2)
            add(idx, p, "the page holds " + num(n) + " keys, fewer than " + num((m - 1) / 2));
        if (p == 0 && !leaf && n == 0) add(idx, p, "the root has a child but no key");
        for (int i = 0; i < n; ++i) {
            const char *key = keyat(p, i);
            // Each key is compared with its left neighbour and with the bounds from the pages
            // above, which catches a key that is in order on its own page but in the wrong
            // subtree. Equal keys count as out of order too, so duplicates are found.
            if ((i > 0 && format::comparekeys(keyat(p, i - 1), key, static_cast<size_t>(k)) >= 0) ||
                (lo && format::comparekeys(lo, key, static_cast<size_t>(k)) >= 0) ||
                (hi && format::comparekeys(key, hi, static_cast<size_t>(k)) >= 0))
                add(idx, p, "key " + num(i) + " is out of order");
        }
        // n keys separate n + 1 children, so the loop runs one step past the last key and that
        // step has a child but no entry.
        for (int i = 0; i <= n; ++i) {
            if (leaf) {
                if (at32(b, int64_t{p} + format::pagechildoffset(i)) != -1)
                    add(idx, p, "child " + num(i) + " of a leaf is not -1");
            } else {
                // Child i lies between keys i - 1 and i. At either edge of the page the bound
                // inherited from above still holds, and null means no bound on that side.
                self(self, at32(b, int64_t{p} + format::pagechildoffset(i)), p, depth + 1,
                     i > 0 ? keyat(p, i - 1) : lo, i < n ? keyat(p, i) : hi);
            }
            if (i < n)
                entry(TreeEntry{at32(b, int64_t{p} + format::pagerecposoffset(m, i)), p, i}, keyat(p, i));
        }
        if (leaf) {
            // The first leaf visited sets the depth the others are measured against; in a sound
            // tree they all agree.
            if (leafdepth < 0) leafdepth = depth;
            if (depth != leafdepth)
                add(idx, p,
                    "a leaf at depth " + num(depth) + ", the first leaf is at depth " + num(leafdepth));
        }
    };
    // An index without a whole page has no root to visit; leafdepth stays -1 and the height comes
    // out as 0.
    if (size >= PAGESIZE) visit(visit, 0, 0, 0, nullptr, nullptr);
    out.height = leafdepth + 1;

    const std::string_view misc = bytes("misc.dat");
    // The search for unaccounted pages depends on the free-page list, so it is skipped too when
    // the header can't be read; otherwise free pages would be reported as lost.
    if (static_cast<uint64_t>(f.miscoff) + 16 <= misc.size()) {
        std::string holder = "misc.dat";
        int64_t holderpos = f.miscoff + format::HEADER_FREEPAGE;
        // A free page keeps the next one's position in its first four bytes, where a tree page has
        // its first child.
        for (int32_t p = header(f, 3); p != -1; p = at32(b, p)) {
            if (!valid(p) || p == 0) {
                add(holder, holderpos, "the free-page list reaches " + num(p) + ", not a page of the file");
                break;
            }
            if (!seen.insert(p)) {
                add(holder, holderpos,
                    "the free-page list reaches " + num(p) + ", a page in the tree or listed twice");
                break;
            }
            out.freepages.push_back(p);
            holder = idx;
            holderpos = p;
        }
        // Stops at the first page found, so one problem stands for any number of them.
        for (int32_t p = 0; int64_t{p} + PAGESIZE <= size; p += PAGESIZE)
            if (!seen.count(p)) {
                add(idx, p, "the page is neither in the tree nor free");
                break;
            }
    }
    // Cuts off what this repeated walk has added, leaving the problems of the first walk and of
    // other checks untouched.
    if (again) problems_.resize(told);
    return out;
}

// Collects the index entries with copies of their keys, keeping the result by name. entries and
// entrypages run in parallel: item i of one belongs to item i of the other. A file without a key,
// a table or a faulty layout gives empty contents.
IndexContents Walk::index(const FileLayout &f) {
    if (auto it = indexes_.find(f.name); it != indexes_.end()) return it->second;
    if (f.keylength <= 0 || f.table || !layoutfault(f).empty()) return indexes_[f.name] = IndexContents{};
    std::vector<std::pair<std::string, int32_t>> entries;
    std::vector<int32_t> entrypages;
    IndexContents out = walktree(f, [&](const TreeEntry &e, const char *key) {
        entries.emplace_back(std::string(key, static_cast<size_t>(f.keylength)), e.record);
        entrypages.push_back(e.page);
    });
    out.entries = std::move(entries);
    out.entrypages = std::move(entrypages);
    return indexes_[f.name] = std::move(out);
}

// Compares index and data both ways: each entry must name a live record with the same key, and
// each live record must have an entry.
void Walk::checkindex(const FileLayout &f, const ChainContents &c) {
    const std::string idx = f.name + ".idx", dat = f.name + ".dat";
    // The entries by record position, in tree order where two name the same
    // record; the keys stay in the file and are read where they lie.
    std::vector<TreeEntry> entries;
    walktree(f, [&](const TreeEntry &e, const char *) { entries.push_back(e); });
    // Sorting brings entries for the same record next to each other, so the loop below finds
    // repeats by looking at the last one kept. The sort must be stable for the first in tree order
    // to be the one that stays.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TreeEntry &a, const TreeEntry &b) { return a.record < b.record; });
    // The first entry of each record stays; every other one is a problem.
    size_t kept = 0;
    // Compacts in place: for records 100, 100, 200 the second 100 is reported and kept ends at 2.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].record == entries[i].record) {
            add(idx, entries[i].page, "two entries name record " + num(entries[i].record));
            continue;
        }
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
    entries.shrink_to_fit();
    const std::string_view b = bytes(dat), ib = bytes(idx);
    const auto datsize = static_cast<int64_t>(b.size());
    const auto k = static_cast<size_t>(f.keylength);
    const int m = format::pageorder(f.keylength);
    const PositionSet live(f.recordsize, datsize, c.records.begin(), c.records.end());
    PositionSet indexed(f.recordsize, datsize);
    for (const TreeEntry &e : entries) indexed.insert(e.record);
    for (const TreeEntry &e : entries) {
        const int32_t pos = e.record;
        // The record position comes straight from the index file, so this test must precede the
        // key read below; a live record is known to lie wholly inside the .dat file.
        if (!live.count(pos)) {
            add(idx, e.page, "an entry names " + num(pos) + ", not a live record");
            continue;
        }
        const char *own = b.data() + pos + f.keyoffset;
        const char *key = ib.data() + e.page + format::pagekeyoffset(m, f.keylength, e.slot);
        // The index order ignores case, so keys may compare equal while their bytes differ.
        // Lookups still find such a record, hence only a suspicion.
        if (format::comparekeys(own, key, k) != 0)
            add(idx, e.page, "the entry for record " + num(pos) + " has another key than the record");
        else if (std::memcmp(own, key, k) != 0)
            add(idx, e.page, "the entry for record " + num(pos) + " differs from its key in case only",
                Severity::suspicious);
    }
    for (int32_t pos : c.records)
        if (!indexed.count(pos)) add(dat, pos, "the live record is not in the index");
}

void Walk::check(const FileLayout &f) {
    if (f.table) {
        if (const std::string fault = layoutfault(f); !fault.empty()) {
            add("misc.dat", f.miscoff, "layout of table " + f.name + " has " + fault);
            return;
        }
        // Computed in 64 bits, so a large table can't overflow: 10 records of 20 bytes at offset
        // 64 need 264 bytes.
        const int64_t end = int64_t{f.miscoff} + int64_t{f.recordsize} * f.tablerecords;
        if (static_cast<uint64_t>(end) > bytes("misc.dat").size())
            add("misc.dat", f.miscoff,
                "table " + f.name + " needs " + num(end) + " bytes, the file has " +
                    num(bytes("misc.dat").size()));
        return;
    }
    const ChainContents &c = chain(f);
    // chain() has already reported the fault. Going on would divide by a record size that may be
    // 0.
    if (!layoutfault(f).empty()) return;
    checkrecords(f, c);
    if (f.keylength > 0) checkindex(f, c);
}

// Checks one parent-child link from both sides: first along the chain of each live parent, then
// from each live child that no chain reached.
void Walk::check(const ChildLayout &l, const FileLayout &parent, const FileLayout &child) {
    const std::string pdat = parent.name + ".dat", cdat = child.name + ".dat";
    // A table's records lie in misc.dat without a file handle, so the
    // runtime never chains them to or under another file: such a link has
    // its fields in the records, and no chain to walk.
    if (parent.table || child.table) return;
    // A link field takes four bytes and may not overlap the record's own next and prev in the
    // first 8. A record size of 0 fails this too.
    auto inside = [](int off, const FileLayout &f) { return off >= 8 && off + 4 <= f.recordsize; };
    if (!inside(l.ptroffset, child) || !inside(l.nextoffset, child) || !inside(l.prevoffset, child) ||
        !inside(l.firstoffset, parent) || !inside(l.lastoffset, parent)) {
        add(cdat, -1, "layout of the link to " + parent.name + " lies outside the records");
        return;
    }
    const ChainContents &pc = chain(parent), &cc = chain(child);
    const std::string_view pb = bytes(pdat), cb = bytes(cdat);
    const auto psize = static_cast<int64_t>(pb.size()), csize = static_cast<int64_t>(cb.size());
    const PositionSet parents(parent.recordsize, psize, pc.records.begin(), pc.records.end());
    const PositionSet children(child.recordsize, csize, cc.records.begin(), cc.records.end());
    // Shared by the chains of all parents, so a child listed under two of them is reported at the
    // second, and a cycle within one chain ends the same way.
    PositionSet chained(child.recordsize, csize);
    for (int32_t p : pc.records) {
        int32_t prev = -1;
        bool whole = true;
        std::string holder = pdat;
        int64_t holderpos = p;
        for (int32_t pos = at32(pb, int64_t{p} + l.firstoffset); pos != -1;
             pos = at32(cb, int64_t{pos} + l.nextoffset)) {
            // Being a live record implies lying inside the file, so the reads of its link fields
            // below need no further check.
            if (!children.count(pos)) {
                add(holder, holderpos,
                    "the " + child.name + " chain of " + num(p) + " reaches " + num(pos) +
                        ", not a live record");
                whole = false;
                break;
            }
            if (!chained.insert(pos)) {
                add(holder, holderpos,
                    "the " + child.name + " chain of " + num(p) + " reaches " + num(pos) + " twice");
                whole = false;
                break;
            }
            // A wrong parent or prev is reported and the walk goes on, as only the next link is
            // needed to continue.
            if (at32(cb, int64_t{pos} + l.ptroffset) != p)
                add(cdat, pos,
                    "names parent " + num(at32(cb, int64_t{pos} + l.ptroffset)) +
                        " but lies in the chain of " + num(p));
            if (at32(cb, int64_t{pos} + l.prevoffset) != prev)
                add(cdat, pos,
                    "its " + parent.name + "prev is " + num(at32(cb, int64_t{pos} + l.prevoffset)) +
                        ", the chain comes from " + num(prev));
            prev = pos;
            holder = cdat;
            holderpos = pos;
        }
        // A parent without children has first -1, so its last must be -1 as well.
        if (whole && at32(pb, int64_t{p} + l.lastoffset) != prev)
            add(pdat, p,
                child.name + "last is " + num(at32(pb, int64_t{p} + l.lastoffset)) + ", the chain ends at " +
                    num(prev));
    }
    // Children behind a break in a chain were never reached, so they turn up here as well, as not
    // listed by their parent. A parent field of -1 means the child belongs to none and is fine.
    for (int32_t c : cc.records) {
        if (chained.count(c)) continue;
        const int32_t ptr = at32(cb, int64_t{c} + l.ptroffset);
        if (ptr == -1) continue;
        if (!parents.count(ptr))
            add(cdat, c, "its parent " + num(ptr) + " is gone", Severity::suspicious);
        else
            add(cdat, c, "its parent " + num(ptr) + " does not list it", Severity::suspicious);
    }
}

void Walk::checkmisc(const WalkLayout &layout) {
    int64_t end = 0;
    for (const FileLayout &f : layout.files) {
        // An area is a whole table, or a header of 16 bytes with an index and 12 without. The
        // furthest end counts, so the order of the files in the layout doesn't matter.
        const int64_t area = f.table ? int64_t{f.recordsize} * f.tablerecords : (f.keylength > 0 ? 16 : 12);
        end = std::max(end, int64_t{f.miscoff} + area);
    }
    const auto size = static_cast<int64_t>(bytes("misc.dat").size());
    // Too short means some area is cut off, a definite problem; extra bytes harm no area and are
    // only suspicious.
    if (size < end)
        add("misc.dat", size, "the file has " + num(size) + " bytes, its areas need " + num(end));
    else if (size > end)
        add("misc.dat", end, "the file has " + num(size) + " bytes, its areas end at " + num(end),
            Severity::suspicious);
}

void Walk::letgo(const FileLayout &f) {
    for (const std::string &file : {f.name + ".dat", f.name + ".idx"})
        if (auto it = files_.find(file); it != files_.end()) it->second.letgo();
}

void Walk::check(const WalkLayout &layout) {
    checkmisc(layout);
    // Each file is walked, then given back, so that only the files of one
    // step at a time are resident.
    for (const FileLayout &f : layout.files) {
        check(f);
        letgo(f);
    }
    // Gives the first file of that name, or null when the layout declares none.
    auto named = [&](const std::string &name) -> const FileLayout * {
        for (const FileLayout &f : layout.files)
            if (f.name == name) return &f;
        return nullptr;
    };
    for (const ChildLayout &l : layout.links) {
        const FileLayout *p = named(l.parent), *c = named(l.child);
        if (!p || !c) {
            add(l.child + ".dat", -1, "layout links " + l.child + " to " + l.parent + ", an undeclared file");
            continue;
        }
        // The chains were kept during the pass over the files, so the link check reuses them and
        // does not repeat their problems.
        check(l, *p, *c);
        letgo(*p);
        letgo(*c);
    }
}

std::vector<Problem> checkdirectory(const std::string &directory, const WalkLayout &layout) {
    Walk w(directory);
    w.check(layout);
    return w.problems();
}

}  // namespace vnl::files
