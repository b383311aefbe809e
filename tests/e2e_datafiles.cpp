/*
 * Reads fields out of raw data-file records and runs the integrity walk for the tests. Each
 * DataDir call that reads the files builds a new walk, asks it for one thing and hands it to
 * take(), which sorts the findings into damage and notes. Both lists only grow, so several checks
 * on one DataDir add up.
 */
#include "e2e_datafiles.h"

#include <cstring>

namespace vnl::e2e {

namespace {

// Gives INT32_MIN when fewer than four bytes are left at `at`. Low byte comes first whatever the
// host's order: 3C 00 00 00 is 60, FF FF FF FF is -1.
int32_t le32(const std::vector<unsigned char> &b, size_t at) {
    if (at + 4 > b.size()) return INT32_MIN;
    return static_cast<int32_t>(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                uint32_t(b[at + 3]) << 24);
}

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
// Copied out because a record offset need not be aligned for a double; the bytes are taken in host
// order.
double Record::f64(int offset) const {
    double d;
    std::memcpy(&d, bytes.data() + offset, sizeof d);
    return d;
}

int compareKeys(const std::string &a, const std::string &b) {
    return files::comparekeys(a, b);
}

void DataDir::take(const files::Walk &w) {
    for (const files::Problem &p : w.problems())
        (p.severity == files::Severity::damage ? problems_ : notes_).push_back(files::describe(p));
}

std::vector<Record> DataDir::chain(const RecordFile &f) {
    files::Walk w(dir_.string());
    const files::ChainContents c = w.chain(f.layout());
    const std::string_view dat = w.bytes(f.name + ".dat");
    std::vector<Record> out;
    for (int32_t pos : c.records) {
        // The bytes are copied, so the records outlive the walk that `dat` looks into.
        const auto *at = reinterpret_cast<const unsigned char *>(dat.data()) + pos;
        out.push_back({pos, std::vector<unsigned char>(at, at + f.recordSize)});
    }
    take(w);
    return out;
}

void DataDir::check(const RecordFile &f) {
    files::Walk w(dir_.string());
    w.check(f.layout());
    take(w);
}

void DataDir::check(const ChildLink &link) {
    files::Walk w(dir_.string());
    // The child's offset goes before the parent's; both are plain ints, so a swap would still
    // compile.
    w.check(files::childlayout(link.parent->name, link.child->name, link.linkOffset, link.firstOffset),
            link.parent->layout(), link.child->layout());
    take(w);
}

std::vector<std::pair<std::string, int32_t>> DataDir::indexEntries(const RecordFile &f) {
    files::Walk w(dir_.string());
    std::vector<std::pair<std::string, int32_t>> out = w.index(f.layout()).entries;
    take(w);
    return out;
}

std::string DataDir::report() const {
    std::string s;
    for (const std::string &p : problems_) s += p + "\n";
    return s;
}

}  // namespace vnl::e2e
