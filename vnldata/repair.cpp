// repair.cpp - salvage of the records of a damaged directory into a freshly
// built one; nothing live is dropped unless asked (--drop-orphans).
#include "repair.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "check.h"
#include "fields.h"

namespace vnl::data {

namespace {

struct Salvage {
    std::vector<int32_t> order;  // old positions, in the new chain order
    std::vector<int32_t> reattached;
    std::vector<int32_t> unplaced;  // key of another record
    std::vector<std::string> lost;  // what the lists name past the end of the file
    int64_t unreachable = 0;        // whole records past the last position a program can hold
    bool fromrecords = false;       // misc.dat's heads did not agree: the chain was found from the records
    int64_t zeroed = 0;             // records of zero bytes on no list
};

// A position a record of f can have in this file: on the record grid,
// inside the file, and within the 32 bits of a record position.
bool validpos(const File &f, const View &dat, int64_t pos) {
    return pos >= 0 && pos % f.recordsize == 0 && pos + f.recordsize <= static_cast<int64_t>(dat.size()) &&
           pos + f.recordsize <= kMaxPosition;
}

// The record positions the index holds, read by a descent from the root
// page (page 0) that visits each page once: pages on no path from the
// root (free, or left behind by a torn split) hold stale entries of
// records removed long ago and are never read.
struct Entry {
    int32_t pos;
    const uint8_t *key;
};

void indexpositions(const File &f, const View &idx, std::vector<Entry> &out) {
    const int k = f.keylength, m = format::pageorder(k);
    const size_t pages = idx.size() / format::PAGESIZE;
    if (pages == 0) return;
    std::vector<bool> seen(pages, false);
    std::vector<size_t> todo{0};
    while (!todo.empty()) {
        const size_t page = todo.back();
        todo.pop_back();
        if (page >= pages || seen[page]) continue;
        seen[page] = true;
        const uint8_t *p = idx.data() + page * format::PAGESIZE;
        const int count = format::pagecount(p);
        if (count < 0 || count > m - 1) continue;
        for (int i = 0; i < count; ++i)
            out.push_back({format::pagerecpos(p, m, i), format::pagekey(p, m, k, i)});
        if (format::pagechild(p, 0) == -1) continue;  // a leaf
        for (int i = 0; i <= count; ++i) {
            const int32_t child = format::pagechild(p, i);
            if (child > 0 && child % format::PAGESIZE == 0)
                todo.push_back(static_cast<size_t>(child) / format::PAGESIZE);
        }
    }
}

// The heads of a file's lists: from misc.dat when they agree with each
// other, otherwise (misc.dat zeroed, cut short or missing) the chain is
// found from the records themselves: the longest run from a record without
// a previous one, each next naming its predecessor back, to one without a
// next. The free list is then unknown.
struct Heads {
    int32_t free = -1, first = -1, last = -1;
    bool fromrecords = false;
};

Heads heads(const File &f, const DirImage &d, const View &dat, int64_t slots) {
    Heads h{d.header(f, format::HEADER_FREERECORD), d.header(f, format::HEADER_FIRSTRECORD),
            d.header(f, format::HEADER_LASTRECORD), false};
    auto sane = [&](int32_t pos) { return pos == -1 || validpos(f, dat, pos); };
    const bool agree = sane(h.free) && sane(h.first) && sane(h.last) && (h.first == -1) == (h.last == -1) &&
                       (h.free == -1 || (h.free != h.first && h.free != h.last));
    if (agree) return h;
    h = Heads{-1, -1, -1, true};
    size_t best = 0;
    std::vector<char> seen(static_cast<size_t>(slots), 0);
    for (int64_t i = 0; i < slots; ++i) {
        const auto start = static_cast<int32_t>(i * f.recordsize);
        // Runs are disjoint (a record's predecessor is the one its prev
        // names), so each record is visited once over all starts.
        if (le32(dat, int64_t{start} + format::RECORD_PREV) != -1 || seen[static_cast<size_t>(i)]) continue;
        size_t length = 0;
        int32_t pos = start, before = -1, end = -1;
        while (validpos(f, dat, pos) && !seen[static_cast<size_t>(pos / f.recordsize)] &&
               le32(dat, int64_t{pos} + format::RECORD_PREV) == before) {
            seen[static_cast<size_t>(pos / f.recordsize)] = 1;
            ++length;
            before = end = pos;
            pos = le32(dat, int64_t{pos} + format::RECORD_NEXT);
        }
        if (pos == -1 && length > best) {
            best = length;
            h.first = start;
            h.last = end;
        }
    }
    return h;
}

// The salvage of one record file, in steps; each step takes the records it
// is sure of and leaves the rest to the next.
class Salvager {
  public:
    Salvager(const File &f, const DirImage &d) : f_(f), d_(d), dat_(d.dat.at(f.name)) {
        const int64_t whole = static_cast<int64_t>(dat_.size()) / f.recordsize;
        slots_ = std::min<int64_t>(whole, kMaxPosition / f.recordsize);
        s_.unreachable = whole - slots_;
        state_.assign(static_cast<size_t>(slots_), 0);
        if (f.keylength > 0) indexpositions(f, d.idx.at(f.name), indexed_);
    }

    Salvage run() {
        const Heads h = heads(f_, d_, dat_, slots_);
        s_.fromrecords = h.fromrecords;
        chain(h);
        freelist(h.free);
        if (f_.keylength > 0) {
            uniquekeys();
            fromindex();
        }
        unlisted();
        if (f_.keylength > 0) indexlosses();
        return std::move(s_);
    }

  private:
    enum : char { unseen = 0, live = 1, freed = 2 };

    char &at(int32_t pos) { return state_[static_cast<size_t>(pos / f_.recordsize)]; }
    bool valid(int32_t pos) const { return validpos(f_, dat_, pos); }
    int32_t next(int32_t pos) const { return le32(dat_, int64_t{pos} + format::RECORD_NEXT); }
    int32_t prev(int32_t pos) const { return le32(dat_, int64_t{pos} + format::RECORD_PREV); }
    std::string key(const uint8_t *k) const { return foldedkey(k, f_.keylength); }
    std::string keyat(int32_t pos) const { return key(dat_.data() + pos + f_.keyoffset); }
    bool zeros(int32_t pos) const {
        const uint8_t *r = dat_.data() + pos;
        return std::all_of(r, r + f_.recordsize, [](uint8_t b) { return b == 0; });
    }
    // The record text of a key the index holds, for the messages.
    std::string indexkey(const Entry &e) const {
        Bytes record(static_cast<size_t>(f_.recordsize));
        std::copy(e.key, e.key + f_.keylength, record.begin() + f_.keyoffset);
        return decode(keyfield(f_), record.data());
    }

    // A list that runs past the end of the file (the file was cut short)
    // names records that are gone: said once per list.
    void beyond(int32_t pos, const char *list) {
        if (pos < 0 || pos % f_.recordsize != 0 ||
            int64_t{pos} + f_.recordsize <= static_cast<int64_t>(dat_.size()))
            return;
        s_.lost.push_back(std::string(list) + " goes on at position " + std::to_string(pos) +
                          ", past the end of the file: the records from there on are lost");
    }

    // The chain forwards, each record confirming the one before it; then
    // backwards from the last, for the part a broken link cut off.
    void chain(const Heads &h) {
        int32_t pos = h.first, before = -1;
        for (; valid(pos) && !at(pos) && prev(pos) == before; pos = next(pos)) {
            at(pos) = live;
            s_.order.push_back(pos);
            before = pos;
        }
        beyond(pos, "the record chain");
        std::vector<int32_t> back;
        int32_t after = -1;
        for (pos = h.last; valid(pos) && !at(pos) && next(pos) == after; pos = prev(pos)) {
            at(pos) = live;
            back.push_back(pos);
            after = pos;
        }
        beyond(pos, "the record chain backwards");
        s_.order.insert(s_.order.end(), back.rbegin(), back.rend());
    }

    // Then the free list: a record on it stays free whatever else names it,
    // unless the chain holds it or the index names it (a torn link of the
    // list leads into live records), and it ends at a record of zero bytes
    // (torn: no free record is all zeros, its next is -1 or a position).
    void freelist(int32_t head) {
        std::set<int32_t> named;
        for (const Entry &e : indexed_) named.insert(e.pos);
        int32_t pos = head;
        for (; valid(pos) && !at(pos) && !named.count(pos) && !zeros(pos); pos = next(pos)) at(pos) = freed;
        beyond(pos, "the free list");
    }

    // Two records of the chain under one key (a torn page can leave that):
    // the first keeps it, the other is set aside.
    void uniquekeys() {
        std::vector<int32_t> kept;
        for (int32_t pos : s_.order) (keys_.insert(keyat(pos)).second ? kept : s_.unplaced).push_back(pos);
        s_.order = std::move(kept);
    }

    // Records the index names under their own key that no chain reached.
    void fromindex() {
        for (const Entry &e : indexed_)
            if (valid(e.pos) && !at(e.pos) && keys_.insert(keyat(e.pos)).second) {
                at(e.pos) = live;
                s_.order.push_back(e.pos);
                s_.reattached.push_back(e.pos);
            }
    }

    // What no list names: live or free, the files cannot say; kept and
    // listed, so nothing is lost and nothing comes back unannounced. A
    // record of nothing but zero bytes was never written by a program (its
    // links would name positions): a hole of a sparse or zeroed stretch of
    // the file, counted, not kept.
    void unlisted() {
        for (int64_t i = 0; i < slots_; ++i) {
            if (state_[static_cast<size_t>(i)]) continue;
            const auto pos = static_cast<int32_t>(i * f_.recordsize);
            if (zeros(pos)) {
                ++s_.zeroed;
            } else if (f_.keylength > 0 && !keys_.insert(keyat(pos)).second) {
                s_.unplaced.push_back(pos);
            } else {
                s_.order.push_back(pos);
                s_.reattached.push_back(pos);
            }
        }
    }

    // A key the index holds whose record is not kept was lost with its
    // record (cut off, zeroed): the index still names it.
    void indexlosses() {
        std::set<int32_t> kept(s_.order.begin(), s_.order.end());
        kept.insert(s_.unplaced.begin(), s_.unplaced.end());
        for (const Entry &e : indexed_) {
            if (kept.count(e.pos) && key(e.key) != keyat(e.pos)) {
                s_.lost.push_back("the index names record " + std::to_string(e.pos) + " key '" + indexkey(e) +
                                  "', but its key reads '" + decode(keyfield(f_), dat_.data() + e.pos) +
                                  "' (torn): kept under the key it reads");
                continue;
            }
            const bool isfree = e.pos >= 0 && e.pos % f_.recordsize == 0 && e.pos / f_.recordsize < slots_ &&
                                at(e.pos) == freed;
            if (kept.count(e.pos) || isfree) continue;
            s_.lost.push_back("the index names record " + std::to_string(e.pos) + " key '" + indexkey(e) +
                              "', which is not there (cut off or zeroed): lost");
        }
    }

    const File &f_;
    const DirImage &d_;
    const View &dat_;
    int64_t slots_ = 0;
    std::vector<char> state_;
    std::vector<Entry> indexed_;
    std::set<std::string> keys_;
    Salvage s_;
};

Salvage salvage(const File &f, const DirImage &d) {
    return Salvager(f, d).run();
}

std::string keyof(const File &f, const uint8_t *r) {
    return f.keylength > 0 ? " key '" + decode(keyfield(f), r) + "'" : std::string();
}

// Old position -> new record number, per file.
using NewIndex = std::map<std::string, std::map<int32_t, int64_t>>;

// A table's live records, padded with blank ones to its size.
void tablerecords(const File &f, const DirImage &d, std::vector<NewRecord> &records) {
    for (const uint8_t *r : liverecords(f, d)) records.push_back({Bytes(r, r + f.recordsize), {}, -1});
    while (static_cast<int64_t>(records.size()) < f.tablesize) {
        NewRecord blank{Bytes(static_cast<size_t>(f.recordsize)), {}, -1};
        blankrecord(f, blank.bytes.data());
        records.push_back(std::move(blank));
    }
}

// The records of a file in the order salvage found them; lists what was put
// back, and sets aside the bytes of what could not be placed (`aside`:
// file name -> bytes, written into the backup).
void filerecords(const File &f, const DirImage &d, std::vector<NewRecord> &records,
                 std::map<int32_t, int64_t> &newindex, std::map<std::string, Bytes> &aside) {
    const Salvage s = salvage(f, d);
    const View &dat = d.dat.at(f.name);
    if (s.fromrecords)
        std::printf(
            "misc.dat: the heads of %s.dat disagree with its records: its chain was found from the "
            "records\n",
            f.name.c_str());
    if (const size_t tail = dat.size() % static_cast<size_t>(f.recordsize))
        std::printf("%s.dat at %zu: %zu bytes after the last whole record dropped (they are in the backup)\n",
                    f.name.c_str(), dat.size() - tail, tail);
    if (s.unreachable > 0)
        std::printf(
            "%s.dat at %lld: %lld records past the last position a program can reach dropped (they "
            "are in the backup)\n",
            f.name.c_str(), static_cast<long long>((kMaxPosition / f.recordsize) * f.recordsize),
            static_cast<long long>(s.unreachable));
    for (int32_t pos : s.order) {
        newindex[pos] = static_cast<int64_t>(records.size());
        records.push_back({Bytes(dat.begin() + pos, dat.begin() + pos + f.recordsize), {}, pos});
    }
    for (int32_t pos : s.reattached)
        std::printf("%s.dat position %d:%s was on no list: put back on the chain\n", f.name.c_str(), pos,
                    keyof(f, dat.data() + pos).c_str());
    for (const std::string &what : s.lost) std::printf("%s.dat: %s\n", f.name.c_str(), what.c_str());
    if (s.zeroed > 0)
        std::printf(
            "%s.dat: %lld records of zero bytes on no list dropped (a zeroed or sparse stretch of the "
            "file; they are in the backup)\n",
            f.name.c_str(), static_cast<long long>(s.zeroed));
    const std::string name = f.name + ".unplaced";
    for (int32_t pos : s.unplaced) {
        Bytes &out = aside[name];
        out.insert(out.end(), dat.begin() + pos, dat.begin() + pos + f.recordsize);
        std::printf(
            "%s.dat position %d:%s not placed: another record has its key; its bytes are in %s in "
            "the backup\n",
            f.name.c_str(), pos, keyof(f, dat.data() + pos).c_str(), name.c_str());
    }
}

// Ties every child to its parent's new record by the parent position it
// holds. A child of a vanished parent is listed, and dropped when asked;
// returns how many were dropped.
int tieparents(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, NewIndex &newindex,
               const RepairOptions &o) {
    int dropped = 0;
    for (const File &f : l.files) {
        if (f.istable()) continue;
        auto &records = files[f.name];
        std::vector<NewRecord> kept;
        for (NewRecord &r : records) {
            bool orphan = false;
            for (const auto &link : f.links) {
                auto &map = newindex[link.parent];
                auto it = map.find(le32(r.bytes, link.offset));
                r.parents.push_back(it == map.end() ? -1 : it->second);
                // A stored -1 means the record had no parent, which is no damage. Only a real
                // position that leads to no salvaged record makes an orphan.
                if (it == map.end() && le32(r.bytes, link.offset) != -1) orphan = true;
            }
            if (orphan) {
                std::printf("%s.dat position %lld:%s child of a vanished parent%s\n", f.name.c_str(),
                            static_cast<long long>(r.source), keyof(f, r.bytes.data()).c_str(),
                            o.droporphans ? ": removed" : ": kept without a parent");
                if (o.droporphans) {
                    // Dropping shifts the numbers of the records after this one, so the caller
                    // must run renumberparents when the count is not 0.
                    ++dropped;
                    continue;
                }
            }
            kept.push_back(std::move(r));
        }
        records = std::move(kept);
    }
    return dropped;
}

// After records were dropped, record numbers moved: parents are found again
// by old position.
void renumberparents(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files,
                     NewIndex &newindex) {
    // All maps are renewed before any parent is looked up, since a parent file may come after its
    // child. If record 1 of a file was dropped, the former number 2 is now 1.
    for (const File &f : l.files) {
        std::map<int32_t, int64_t> renumber;
        auto &records = files[f.name];
        for (size_t i = 0; i < records.size(); ++i)
            renumber[static_cast<int32_t>(records[i].source)] = int64_t(i);
        newindex[f.name] = renumber;
    }
    for (const File &f : l.files)
        for (NewRecord &r : files[f.name])
            for (size_t li = 0; li < f.links.size(); ++li) {
                auto &map = newindex[f.links[li].parent];
                auto it = map.find(le32(r.bytes, f.links[li].offset));
                r.parents[li] = it == map.end() ? -1 : it->second;
            }
}

}  // namespace

int repairdir(const Layout &l, const fs::path &dir, const RepairOptions &o) {
    std::string why;
    DirImage d;
    if (!d.load(dir, l, why)) {
        std::fprintf(stderr, "vnldata: %s\n", why.c_str());
        return 2;
    }
    NewIndex newindex;
    std::map<std::string, std::vector<NewRecord>> files;
    std::map<std::string, Bytes> aside;
    for (const File &f : l.files) {
        if (f.istable())
            tablerecords(f, d, files[f.name]);
        else
            filerecords(f, d, files[f.name], newindex[f.name], aside);
    }
    if (tieparents(l, files, newindex, o) > 0) renumberparents(l, files, newindex);
    if (!builddir(l, files, dir, o.description, why)) {
        std::fprintf(stderr, "vnldata: %s; nothing changed\n", why.c_str());
        return 2;
    }
    // What would take the place of the files must itself check clean;
    // otherwise nothing is changed.
    if (checkcommand(l, scratchdir(dir), true) != 0) {
        dropscratch(dir);
        std::fprintf(stderr, "vnldata: the repaired files would still be damaged; nothing changed\n");
        return 1;
    }
    const fs::path saved = backup(dir, l, aside, why);
    if (saved.empty()) {
        dropscratch(dir);
        std::fprintf(stderr, "vnldata: %s; nothing changed\n", why.c_str());
        return 2;
    }
    std::printf("backup: %s\n", saved.c_str());
    bool committed = false;
    if (!replacedir(dir, l, committed, why)) {
        if (!committed) dropscratch(dir);
        std::fprintf(stderr, "vnldata: %s; %s (the old files are in %s)\n", why.c_str(),
                     committed ? "the repaired files took effect, the next vnldata command or start of the "
                                 "program completes the switch"
                               : "nothing changed",
                     saved.c_str());
        return 2;
    }
    for (const File &f : l.files)
        if (!f.istable())
            std::printf("%s: %zu records, index and chains rebuilt\n", f.name.c_str(), files[f.name].size());
    return 0;
}

}  // namespace vnl::data
