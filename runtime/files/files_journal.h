// files_journal.h - the journal entry as values: how one is encoded, read
// back and applied (the format and the crash-safety rules are at the top of
// files_pager.cpp).
//
// A journal is outside input: anyone who can write the directory can write
// an entry with a right checksum. Reading one therefore trusts nothing: the
// entry is read in pieces of bounded size, every field is checked, and the
// files it names are only the directory's data files, opened without
// following links and only when they are regular files. An entry is applied
// only once every range of it has been checked against the files: a refused
// entry changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vnl::files::journal {

inline constexpr const char *NAME = "misc.jnl";
inline constexpr int HEADER = 32;     // bytes before the file names
inline constexpr int NAMEHEAD = 2;    // u16 length before each name
inline constexpr int RANGEHEAD = 12;  // u16 file, u16 0, u32 offset, u32 size
// A range never crosses a block of the pager (files_pager.h BLOCK).
inline constexpr uint32_t RANGEBLOCK = 512;
// The longest entry a program writes (its unit's memory is bounded below
// this); a longer entry or journal is not one of ours.
inline constexpr uint64_t MAXENTRY = uint64_t{320} << 20;
// The most files one entry names.
inline constexpr uint32_t MAXFILES = 4096;

// The names an entry may carry: the data files of a directory, "misc.dat",
// "<name>.dat" and "<name>.idx" with <name> of letters, digits and '_'
// (at most 64). Nothing with a '/', no "..", never the journal itself.
bool datafilename(std::string_view name);

// Checksum of bytes 0..23 and 32..length-1 of an entry held whole in memory.
uint64_t checksum(const uint8_t *entry, size_t length);

// Builds an entry into a buffer the caller sized with entrylength().
class Encoder {
  public:
    // The bytes an entry of these names and ranges takes.
    static size_t length(size_t namebytes, size_t names, size_t rangebytes, size_t ranges) {
        return HEADER + NAMEHEAD * names + namebytes + RANGEHEAD * ranges + rangebytes;
    }
    Encoder(uint8_t *buffer, size_t length, uint64_t sequence, uint32_t files);
    void name(std::string_view name) {
        put(at_, name.size(), 2);
        std::memcpy(at_ + NAMEHEAD, name.data(), name.size());
        at_ += NAMEHEAD + name.size();
    }
    // Inline: a commit adds every changed range of its unit here.
    void range(uint16_t file, uint32_t offset, const uint8_t *bytes, uint32_t size) {
        put(at_, file, 2);
        put(at_ + 2, 0, 2);
        put(at_ + 4, offset, 4);
        put(at_ + 8, size, 4);
        std::memcpy(at_ + RANGEHEAD, bytes, size);
        at_ += RANGEHEAD + size;
    }
    // Writes the checksum; the entry is then complete.
    void finish();

  private:
    static void put(uint8_t *p, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint8_t *start_, *at_;
    size_t length_;
};

// What reading a journal found.
enum class Found {
    nothing,  // empty, or a torn entry: dropped (rule R2)
    whole,    // a complete entry that passed every check
    refused,  // not an entry this program wrote: `problem` says why
};

// One range of a parsed entry: where it lies in the journal, which file and
// offset it is for.
struct Range {
    uint16_t file;
    uint32_t offset;
    uint32_t size;
    uint64_t at;  // journal offset of its bytes
};

// A whole entry, checked in itself (names, range order and sizes, length):
// not yet against the files it names.
struct Entry {
    uint64_t sequence = 0;
    uint64_t length = 0;
    std::vector<std::string> names;
    uint64_t rangesat = 0;  // journal offset of the first range
};

struct Parsed {
    Found found = Found::nothing;
    std::string problem;  // for Found::refused, a sentence without the journal's name
    Entry entry;
};

// Reads the entry at offset 0 of the journal open at `fd` (of `size` bytes),
// in bounded memory: a checksum pass, then one over its structure.
Parsed parse(int fd, uint64_t size);

// Calls visit(range, bytes) for each range of a parsed entry, in order,
// reading each range's bytes (at most RANGEBLOCK) from the journal; stops
// and returns false when visit does, or when a read fails.
template <class Visit>
bool eachrange(int fd, const Entry &e, Visit visit);

// Reads [at, at+size) of the journal; false on a short read.
bool readjournal(int fd, uint64_t at, void *out, size_t size);

template <class Visit>
bool eachrange(int fd, const Entry &e, Visit visit) {
    uint8_t head[RANGEHEAD], bytes[RANGEBLOCK];
    for (uint64_t at = e.rangesat; at < e.length;) {
        if (!readjournal(fd, at, head, RANGEHEAD)) return false;
        const Range r{
            static_cast<uint16_t>(head[0] | head[1] << 8),
            static_cast<uint32_t>(head[4] | head[5] << 8 | head[6] << 16 | uint32_t{head[7]} << 24),
            static_cast<uint32_t>(head[8] | head[9] << 8 | head[10] << 16 | uint32_t{head[11]} << 24),
            at + RANGEHEAD};
        if (r.size > RANGEBLOCK || !readjournal(fd, r.at, bytes, r.size)) return false;
        if (!visit(r, bytes)) return false;
        at = r.at + r.size;
    }
    return true;
}

}  // namespace vnl::files::journal

namespace vnl::files::journal {

// The recovery of one directory's journal, step by step as the rules R3 and
// R5 order them: read() the entry, check() it against the files it names,
// then apply() it; the journal is retired by the caller. Every step that
// finds something it will not do says why in problem(), and nothing has
// been written then.
class Recovery {
  public:
    explicit Recovery(const std::string &dir);
    ~Recovery();
    Recovery(const Recovery &) = delete;
    Recovery &operator=(const Recovery &) = delete;

    // Opens and reads the journal: nothing (none, empty or torn), a whole
    // entry, or refused (a link, not a regular file, not writable while it
    // holds bytes, not an entry a program wrote).
    Found read();
    // Opens the files the entry names (never through a link, only regular
    // files) and checks every change against them: inside the file, or
    // growing it only by bytes the entry itself writes.
    bool check();
    // Writes every change with write(fd, offset, bytes, size) -> bool (the
    // missing files created first), then sync(fd) each file and, when one
    // was created, the directory. false: a write failed (errno tells).
    template <class Write, class Sync>
    bool apply(Write write, Sync sync);

    const std::string &problem() const { return problem_; }
    const Entry &entry() const { return entry_; }
    int journalfd() const { return journal_; }
    uint64_t journalsize() const { return size_; }
    const std::string &path() const { return path_; }

  private:
    struct Target {
        int fd = -1;  // -1: missing, created by apply()
        uint64_t length = 0;
    };
    bool refuse(std::string problem);
    // Creates the files the entry names that do not exist: 1 when it
    // created one, 0 when none was missing, -1 on a failure.
    int createmissing();

    std::string dir_, path_, problem_;
    int dirfd_ = -1, journal_ = -1;
    uint64_t size_ = 0;
    Entry entry_;
    std::vector<Target> targets_;
};

template <class Write, class Sync>
bool Recovery::apply(Write write, Sync sync) {
    const int created = createmissing();
    if (created < 0) return false;
    const bool ok = eachrange(journal_, entry_, [&](const Range &r, const uint8_t *bytes) {
        return write(targets_[r.file].fd, r.offset, bytes, r.size);
    });
    if (!ok) return false;
    for (const Target &t : targets_) sync(t.fd);
    if (created > 0) sync(dirfd_);
    return true;
}

}  // namespace vnl::files::journal
