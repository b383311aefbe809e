// repair.cpp - salvage of the records of a damaged directory into a freshly
// built one; nothing live is dropped unless asked (--drop-orphans).
#include "repair.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "fields.h"

namespace vnl::data {

namespace {

struct Salvage {
    std::vector<int32_t> order;  // old positions, in the new chain order
    std::vector<int32_t> reattached;
    std::vector<int32_t> unplaced;  // key of another record
};

bool validpos(const File &f, const Bytes &dat, int64_t pos) {
    return pos >= 0 && pos % f.recordsize == 0 && pos + f.recordsize <= static_cast<int64_t>(dat.size());
}

// (key, position) pairs the index still holds, collected without trusting
// its order or balance.
void indexpositions(const File &f, const Bytes &idx, std::vector<int32_t> &out) {
    const int m = format::pageorder(f.keylength);
    for (size_t page = 0; page + format::PAGESIZE <= idx.size(); page += format::PAGESIZE) {
        const int count = format::pagecount(idx.data() + page);
        if (count < 0 || count > m - 1) continue;
        for (int i = 0; i < count; ++i)
            out.push_back(le32(idx, static_cast<int64_t>(page) + format::pagerecposoffset(m, i)));
    }
}

Salvage salvage(const File &f, const DirImage &d) {
    Salvage s;
    const Bytes &dat = d.dat.at(f.name);
    const int64_t slots = static_cast<int64_t>(dat.size()) / f.recordsize;
    std::vector<char> state(static_cast<size_t>(slots), 0);  // 1 live, 2 free
    auto take = [&](int32_t pos) {
        if (!validpos(f, dat, pos) || state[static_cast<size_t>(pos / f.recordsize)]) return false;
        state[static_cast<size_t>(pos / f.recordsize)] = 1;
        s.order.push_back(pos);
        return true;
    };
    for (int32_t pos = d.header(f, format::HEADER_FIRSTRECORD); take(pos);)
        pos = le32(dat, int64_t{pos} + format::RECORD_NEXT);
    std::vector<int32_t> back;
    for (int32_t pos = d.header(f, format::HEADER_LASTRECORD);
         validpos(f, dat, pos) && !state[static_cast<size_t>(pos / f.recordsize)];) {
        state[static_cast<size_t>(pos / f.recordsize)] = 1;
        back.push_back(pos);
        pos = le32(dat, int64_t{pos} + format::RECORD_PREV);
    }
    s.order.insert(s.order.end(), back.rbegin(), back.rend());
    std::set<std::string> keys;
    if (f.keylength > 0) {
        for (int32_t pos : s.order) keys.insert(foldedkey(dat.data() + pos + f.keyoffset, f.keylength));
        std::vector<int32_t> indexed;
        indexpositions(f, d.idx.at(f.name), indexed);
        for (int32_t pos : indexed)
            if (validpos(f, dat, pos) && !state[static_cast<size_t>(pos / f.recordsize)] &&
                keys.insert(foldedkey(dat.data() + pos + f.keyoffset, f.keylength)).second) {
                state[static_cast<size_t>(pos / f.recordsize)] = 1;
                s.order.push_back(pos);
                s.reattached.push_back(pos);
            }
    }
    for (int32_t pos = d.header(f, format::HEADER_FREERECORD);
         validpos(f, dat, pos) && !state[static_cast<size_t>(pos / f.recordsize)];) {
        state[static_cast<size_t>(pos / f.recordsize)] = 2;
        pos = le32(dat, int64_t{pos} + format::RECORD_NEXT);
    }
    for (int64_t i = 0; i < slots; ++i) {
        if (state[static_cast<size_t>(i)]) continue;
        const auto pos = static_cast<int32_t>(i * f.recordsize);
        if (f.keylength > 0 && !keys.insert(foldedkey(dat.data() + pos + f.keyoffset, f.keylength)).second) {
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
// back and sets aside in <dir>/<file>.unplaced what could not be placed.
void filerecords(const File &f, const DirImage &d, const fs::path &dir, std::vector<NewRecord> &records,
                 std::map<int32_t, int64_t> &newindex) {
    const Salvage s = salvage(f, d);
    const Bytes &dat = d.dat.at(f.name);
    if (const size_t tail = dat.size() % static_cast<size_t>(f.recordsize))
        std::printf("%s.dat at %zu: %zu bytes after the last whole record dropped (they are in the backup)\n",
                    f.name.c_str(), dat.size() - tail, tail);
    for (int32_t pos : s.order) {
        newindex[pos] = static_cast<int64_t>(records.size());
        records.push_back({Bytes(dat.begin() + pos, dat.begin() + pos + f.recordsize), {}, pos});
    }
    for (int32_t pos : s.reattached)
        std::printf("%s.dat position %d:%s was on no list: put back on the chain\n", f.name.c_str(), pos,
                    keyof(f, dat.data() + pos).c_str());
    if (s.unplaced.empty()) return;
    const fs::path aside = dir / (f.name + ".unplaced");
    std::ofstream out(aside, std::ios::binary | std::ios::app);
    for (int32_t pos : s.unplaced) {
        out.write(reinterpret_cast<const char *>(dat.data() + pos), f.recordsize);
        std::printf("%s.dat position %d:%s not placed: another record has its key; its bytes are in %s\n",
                    f.name.c_str(), pos, keyof(f, dat.data() + pos).c_str(), aside.c_str());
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
    const fs::path saved = backup(dir, l, why);
    if (saved.empty()) {
        std::fprintf(stderr, "vnldata: %s\n", why.c_str());
        return 2;
    }
    std::printf("backup: %s\n", saved.c_str());

    NewIndex newindex;
    std::map<std::string, std::vector<NewRecord>> files;
    for (const File &f : l.files) {
        if (f.istable())
            tablerecords(f, d, files[f.name]);
        else
            filerecords(f, d, dir, files[f.name], newindex[f.name]);
    }
    if (tieparents(l, files, newindex, o) > 0) renumberparents(l, files, newindex);
    if (!builddir(l, files, dir, why)) {
        std::fprintf(stderr, "vnldata: %s (the files are unchanged)\n", why.c_str());
        return 2;
    }
    if (!replacedir(dir, why)) {
        std::fprintf(stderr, "vnldata: %s (the old files are in %s)\n", why.c_str(), saved.c_str());
        return 2;
    }
    for (const File &f : l.files)
        if (!f.istable())
            std::printf("%s: %zu records, index and chains rebuilt\n", f.name.c_str(), files[f.name].size());
    return 0;
}

}  // namespace vnl::data
