#include "e2e_datafiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace vnl::e2e {

namespace {

int32_t le32(const std::vector<unsigned char> &b, size_t at) {
    if (at + 4 > b.size()) return INT32_MIN;
    return static_cast<int32_t>(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                uint32_t(b[at + 3]) << 24);
}

constexpr int kPage = 512;

}  // namespace

std::string Record::text(int offset, int len) const {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + len);
}
int32_t Record::i32(int offset) const {
    return le32(bytes, offset);
}
uint16_t Record::u16(int offset) const {
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}
int8_t Record::i8(int offset) const {
    return static_cast<int8_t>(bytes[offset]);
}
double Record::f64(int offset) const {
    double d;
    std::memcpy(&d, bytes.data() + offset, sizeof d);
    return d;
}

int compareKeys(const std::string &a, const std::string &b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<unsigned char> DataDir::load(const std::string &file) {
    std::ifstream in(dir_ / file, std::ios::binary);
    if (!in) {
        problem("cannot open " + file);
        return {};
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

int32_t DataDir::header(const RecordFile &f, int field) {
    std::vector<unsigned char> misc = load("misc.dat");
    int32_t v = le32(misc, f.headerOffset + 4 * field);
    if (v == INT32_MIN) problem("misc.dat too short for the header of " + f.name);
    return v;
}

std::vector<Record> DataDir::chain(const RecordFile &f) {
    std::vector<unsigned char> dat = load(f.name + ".dat");
    std::vector<Record> out;
    int32_t pos = header(f, 1), prev = -1;
    std::set<int32_t> seen;
    while (pos != -1) {
        if (pos < 0 || pos % f.recordSize != 0 || size_t(pos) + f.recordSize > dat.size()) {
            problem(f.name + ": chain reaches bad position " + std::to_string(pos));
            return out;
        }
        if (!seen.insert(pos).second) {
            problem(f.name + ": chain loops at " + std::to_string(pos));
            return out;
        }
        Record r{pos, std::vector<unsigned char>(dat.begin() + pos, dat.begin() + pos + f.recordSize)};
        if (r.i32(4) != prev)
            problem(f.name + ": record " + std::to_string(pos) + " has prev " + std::to_string(r.i32(4)) +
                    ", expected " + std::to_string(prev));
        prev = pos;
        pos = r.i32(0);
        out.push_back(std::move(r));
    }
    if (header(f, 2) != prev)
        problem(f.name + ": lastrecord " + std::to_string(header(f, 2)) + ", chain ends at " +
                std::to_string(prev));
    return out;
}

void DataDir::check(const RecordFile &f) {
    std::vector<Record> live = chain(f);
    std::vector<unsigned char> dat = load(f.name + ".dat");
    if (dat.size() % f.recordSize != 0)
        problem(f.name + ".dat: length " + std::to_string(dat.size()) + " is no multiple of the record size");
    std::set<int32_t> used;
    for (const Record &r : live) used.insert(r.pos);
    size_t freeCount = 0;
    for (int32_t pos = header(f, 0); pos != -1; pos = le32(dat, pos)) {
        if (pos < 0 || pos % f.recordSize != 0 || size_t(pos) + f.recordSize > dat.size()) {
            problem(f.name + ": free list reaches bad position " + std::to_string(pos));
            break;
        }
        if (!used.insert(pos).second) {
            problem(f.name + ": free record " + std::to_string(pos) + " is live or listed twice");
            break;
        }
        ++freeCount;
    }
    if (used.size() != dat.size() / f.recordSize)
        problem(f.name + ": " + std::to_string(live.size()) + " live and " + std::to_string(freeCount) +
                " free records, but the file holds " + std::to_string(dat.size() / f.recordSize));
    if (f.keyLength > 0) checkIndex(f, live);
}

void DataDir::walkPage(const RecordFile &f, const std::vector<unsigned char> &idx, int32_t page, int depth,
                       const std::string *low, const std::string *high, std::vector<int32_t> &seen,
                       std::vector<std::pair<std::string, int32_t>> &out, int &leafDepth) {
    const int k = f.keyLength, m = (k + 514) / (k + 8);
    std::string where = f.name + ".idx page " + std::to_string(page);
    if (page < 0 || page % kPage != 0 || size_t(page) + kPage > idx.size()) {
        problem(f.name + ".idx: bad page position " + std::to_string(page));
        return;
    }
    if (std::find(seen.begin(), seen.end(), page) != seen.end()) {
        problem(where + " reached twice");
        return;
    }
    seen.push_back(page);
    int count = int16_t(idx[page + 510] | idx[page + 511] << 8);
    if (count < 0 || count > m - 1 || (page != 0 && count < (m - 1) / 2)) {
        problem(where + ": key count " + std::to_string(count));
        return;
    }
    auto child = [&](int i) { return le32(idx, page + 4 * i); };
    auto key = [&](int i) {
        return std::string(idx.begin() + page + 8 * m - 4 + i * k,
                           idx.begin() + page + 8 * m - 4 + (i + 1) * k);
    };
    bool leaf = child(0) == -1;
    for (int i = 0; i < count; ++i) {
        std::string ki = key(i);
        if ((i > 0 && compareKeys(key(i - 1), ki) >= 0) || (low && compareKeys(*low, ki) >= 0) ||
            (high && compareKeys(ki, *high) >= 0))
            problem(where + ": key " + std::to_string(i) + " out of order");
        if (!leaf) {
            std::string lo = i > 0 ? key(i - 1) : (low ? *low : std::string());
            walkPage(f, idx, child(i), depth + 1, i > 0 ? &lo : low, &ki, seen, out, leafDepth);
        }
        out.emplace_back(ki, le32(idx, page + 4 * m + 4 * i));
    }
    if (leaf) {
        for (int i = 0; i <= count; ++i)
            if (child(i) != -1) problem(where + ": leaf with a child");
        if (leafDepth < 0)
            leafDepth = depth;
        else if (leafDepth != depth)
            problem(where + ": leaves at different depths");
    } else {
        std::string lo = count > 0 ? key(count - 1) : std::string();
        walkPage(f, idx, child(count), depth + 1, count > 0 ? &lo : low, high, seen, out, leafDepth);
    }
}

std::vector<std::pair<std::string, int32_t>> DataDir::indexEntries(const RecordFile &f) {
    std::vector<unsigned char> idx = load(f.name + ".idx");
    std::vector<std::pair<std::string, int32_t>> out;
    if (idx.empty()) return out;
    if (idx.size() % kPage != 0) problem(f.name + ".idx: length is no multiple of 512");
    std::vector<int32_t> seen;
    int leafDepth = -1;
    walkPage(f, idx, 0, 0, nullptr, nullptr, seen, out, leafDepth);
    size_t freePages = 0;
    for (int32_t p = header(f, 3); p != -1; p = le32(idx, p)) {
        if (p < 0 || p % kPage != 0 || size_t(p) + kPage > idx.size() ||
            std::find(seen.begin(), seen.end(), p) != seen.end()) {
            problem(f.name + ".idx: bad free page " + std::to_string(p));
            break;
        }
        seen.push_back(p);
        ++freePages;
    }
    if (seen.size() != idx.size() / kPage)
        problem(f.name + ".idx: " + std::to_string(seen.size()) + " pages in tree and free list, file has " +
                std::to_string(idx.size() / kPage));
    return out;
}

void DataDir::checkIndex(const RecordFile &f, const std::vector<Record> &live) {
    std::vector<std::pair<std::string, int32_t>> entries = indexEntries(f);
    std::map<int32_t, std::string> byPos;
    for (const auto &[key, pos] : entries)
        if (!byPos.emplace(pos, key).second)
            problem(f.name + ".idx: position " + std::to_string(pos) + " twice");
    if (entries.size() != live.size())
        problem(f.name + ".idx: " + std::to_string(entries.size()) + " keys for " +
                std::to_string(live.size()) + " records");
    for (const Record &r : live) {
        auto it = byPos.find(r.pos);
        if (it == byPos.end())
            problem(f.name + ": record " + std::to_string(r.pos) + " is not in the index");
        else if (it->second != r.text(f.keyOffset, f.keyLength))
            problem(f.name + ": index key of record " + std::to_string(r.pos) +
                    " differs from its key field");
    }
}

void DataDir::check(const ChildLink &link) {
    std::vector<unsigned char> dat = load(link.child->name + ".dat");
    std::set<int32_t> liveChildren, chained;
    for (const Record &c : chain(*link.child)) liveChildren.insert(c.pos);
    const int size = link.child->recordSize;
    for (const Record &p : chain(*link.parent)) {
        int32_t prev = -1, pos = p.i32(link.firstOffset);
        std::string where = link.parent->name + " " + std::to_string(p.pos) + ": ";
        while (pos != -1) {
            if (!liveChildren.count(pos) || !chained.insert(pos).second) {
                problem(where + "child chain reaches " + std::to_string(pos));
                break;
            }
            Record c{pos, std::vector<unsigned char>(dat.begin() + pos, dat.begin() + pos + size)};
            if (c.i32(link.linkOffset) != p.pos)
                problem(where + "child " + std::to_string(pos) + " names another parent");
            if (c.i32(link.linkOffset + 8) != prev)
                problem(where + "child " + std::to_string(pos) + " has a wrong prev");
            prev = pos;
            pos = c.i32(link.linkOffset + 4);
        }
        if (p.i32(link.firstOffset + 4) != prev) problem(where + "last child is not the end of its chain");
    }
}

std::string DataDir::report() const {
    std::string s;
    for (const std::string &p : problems_) s += p + "\n";
    return s;
}

}  // namespace vnl::e2e
