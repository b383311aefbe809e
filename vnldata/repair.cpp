// repair.cpp - salvage of the records of a damaged directory into a freshly
// built one; nothing live is dropped unless asked (--drop-orphans).
#include "repair.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "fields.h"

namespace vnl::data {

namespace {

struct Salvage {
    std::vector<int32_t> order;  // old positions, in the new chain order
    std::vector<int32_t> reattached;
    std::vector<int32_t> unplaced;  // key of another record
    int64_t unreachable = 0;        // whole records past the last position a program can hold
    bool fromrecords = false;       // misc.dat's heads did not agree: the chain was found from the records
};

// A position a record of f can have in this file: on the record grid,
// inside the file, and within the 32 bits of a record position.
bool validpos(const File &f, const View &dat, int64_t pos) {
    return pos >= 0 && pos % f.recordsize == 0 && pos + f.recordsize <= static_cast<int64_t>(dat.size()) &&
           pos + f.recordsize <= kMaxPosition;
}

std::string fold(const uint8_t *p, int n) {
    std::string out(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The record positions the index holds, read by a descent from the root
// page (page 0) that visits each page once: pages on no path from the
// root (free, or left behind by a torn split) hold stale entries of
// records removed long ago and are never read.
void indexpositions(const File &f, const View &idx, std::vector<int32_t> &out) {
    const int k = f.keylength, m = (k + 514) / (k + 8);
    const size_t pages = idx.size() / 512;
    if (pages == 0) return;
    std::vector<bool> seen(pages, false);
    std::vector<size_t> todo{0};
    while (!todo.empty()) {
        const size_t page = todo.back();
        todo.pop_back();
        if (page >= pages || seen[page]) continue;
        seen[page] = true;
        const int64_t base = static_cast<int64_t>(page) * 512;
        const int count = static_cast<int16_t>(idx[static_cast<size_t>(base) + 510] |
                                               idx[static_cast<size_t>(base) + 511] << 8);
        if (count < 0 || count > m - 1) continue;
        for (int i = 0; i < count; ++i) out.push_back(le32(idx, base + 4 * m + 4 * i));
        if (le32(idx, base) == -1) continue;  // a leaf
        for (int i = 0; i <= count; ++i) {
            const int32_t child = le32(idx, base + 4 * i);
            if (child > 0 && child % 512 == 0) todo.push_back(static_cast<size_t>(child) / 512);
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
    Heads h{d.header(f, 0), d.header(f, 1), d.header(f, 2), false};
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
        if (le32(dat, int64_t{start} + 4) != -1 || seen[static_cast<size_t>(i)]) continue;
        size_t length = 0;
        int32_t pos = start, before = -1, end = -1;
        while (validpos(f, dat, pos) && !seen[static_cast<size_t>(pos / f.recordsize)] &&
               le32(dat, int64_t{pos} + 4) == before) {
            seen[static_cast<size_t>(pos / f.recordsize)] = 1;
            ++length;
            before = end = pos;
            pos = le32(dat, pos);
        }
        if (pos == -1 && length > best) {
            best = length;
            h.first = start;
            h.last = end;
        }
    }
    return h;
}

Salvage salvage(const File &f, const DirImage &d) {
    Salvage s;
    const View &dat = d.dat.at(f.name);
    const int64_t whole = static_cast<int64_t>(dat.size()) / f.recordsize;
    const int64_t slots = std::min<int64_t>(whole, kMaxPosition / f.recordsize);
    s.unreachable = whole - slots;
    const Heads h = heads(f, d, dat, slots);
    s.fromrecords = h.fromrecords;
    std::vector<char> state(static_cast<size_t>(slots), 0);  // 1 live, 2 free
    auto at = [&](int32_t pos) -> char & { return state[static_cast<size_t>(pos / f.recordsize)]; };
    // The free list first: a record on it stays free whatever else names it.
    for (int32_t pos = h.free; validpos(f, dat, pos) && !at(pos);) {
        at(pos) = 2;
        pos = le32(dat, pos);
    }
    // The chain forwards, each record confirming the one before it; then
    // backwards from the last, for the part a broken link cut off.
    int32_t before = -1;
    for (int32_t pos = h.first; validpos(f, dat, pos) && !at(pos) && le32(dat, int64_t{pos} + 4) == before;) {
        at(pos) = 1;
        s.order.push_back(pos);
        before = pos;
        pos = le32(dat, pos);
    }
    std::vector<int32_t> back;
    for (int32_t pos = h.last; validpos(f, dat, pos) && !at(pos);) {
        at(pos) = 1;
        back.push_back(pos);
        pos = le32(dat, int64_t{pos} + 4);
    }
    s.order.insert(s.order.end(), back.rbegin(), back.rend());
    std::set<std::string> keys;
    if (f.keylength > 0) {
        for (int32_t pos : s.order) keys.insert(fold(dat.data() + pos + f.keyoffset, f.keylength));
        std::vector<int32_t> indexed;
        indexpositions(f, d.idx.at(f.name), indexed);
        for (int32_t pos : indexed)
            if (validpos(f, dat, pos) && !at(pos) &&
                keys.insert(fold(dat.data() + pos + f.keyoffset, f.keylength)).second) {
                at(pos) = 1;
                s.order.push_back(pos);
                s.reattached.push_back(pos);
            }
    }
    // What no list names: live or free, the files cannot say; kept and
    // listed, so nothing is lost and nothing comes back unannounced.
    for (int64_t i = 0; i < slots; ++i) {
        if (state[static_cast<size_t>(i)]) continue;
        const auto pos = static_cast<int32_t>(i * f.recordsize);
        if (f.keylength > 0 && !keys.insert(fold(dat.data() + pos + f.keyoffset, f.keylength)).second) {
            s.unplaced.push_back(pos);
            continue;
        }
        s.order.push_back(pos);
        s.reattached.push_back(pos);
    }
    return s;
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
                if (it == map.end() && le32(r.bytes, link.offset) != -1) orphan = true;
            }
            if (orphan) {
                std::printf("%s.dat position %lld:%s child of a vanished parent%s\n", f.name.c_str(),
                            static_cast<long long>(r.source), keyof(f, r.bytes.data()).c_str(),
                            o.droporphans ? ": removed" : ": kept without a parent");
                if (o.droporphans) {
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
