// files_journal.cpp - encoding, reading and checking a journal entry.
#include "files_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vnl::files::journal {

namespace {

constexpr char MAGIC[8] = {'V', 'N', 'L', 'J', 'R', 'N', '2', '\n'};
// The entries of the first version carry the one-lane checksum; they are
// still read.
constexpr char MAGIC1[8] = {'V', 'N', 'L', 'J', 'R', 'N', '1', '\n'};

constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
constexpr uint64_t SEED = 0x243F6A8885A308D3ull;
constexpr uint64_t LANES[3] = {0x452821E638D01377ull, 0xBE5466CF34E90C6Cull, 0xC0AC29B7C97C50DDull};

uint64_t step(uint64_t h, uint64_t w) {
    h = (h ^ w) * K;
    return h ^ (h >> 29);
}

uint64_t load64(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// 64-bit multiply-xorshift over 8-byte words, the last partial word with
// the length; enough to tell a torn entry from a whole one.
uint64_t mix(uint64_t h, const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = step(h, load64(p + i));
    uint64_t w = n;
    for (; i < n; ++i) w = (w << 8) | p[i];
    h = (h ^ w) * K;
    return h ^ (h >> 32);
}

// The same steps in four independent lanes, one per word of each 32 bytes
// (the lanes then fold into one), the rest as mix() does: four times the
// words per cycle of mix() on a modern core. (The lanes are plain scalars:
// vectorised, the 64-bit products become several 32-bit ones each, slower
// than the scalar multiplier.)
__attribute__((optimize("no-tree-vectorize"))) uint64_t mix4(uint64_t h, const uint8_t *p, size_t n) {
    uint64_t a = h, b = h ^ LANES[0], c = h ^ LANES[1], d = h ^ LANES[2];
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a = step(a, load64(p + i));
        b = step(b, load64(p + i + 8));
        c = step(c, load64(p + i + 16));
        d = step(d, load64(p + i + 24));
    }
    h = step(step(step(step(h, a), b), c), d);
    return mix(h, p + i, n - i);
}

// The checksum of an entry read in pieces: the same value as checksum() (or
// the first version's one-lane mix) of the bytes fed, whatever the pieces.
class StreamSum {
  public:
    StreamSum(bool lanes, const uint8_t *header) : lanes_(lanes) {
        const uint64_t h = mix(SEED, header, 24);
        w_[0] = h;
        for (int i = 0; i < 3; ++i) w_[i + 1] = h ^ LANES[i];
        h_ = h;
    }
    void feed(const uint8_t *p, size_t n) {
        total_ += n;
        const size_t group = lanes_ ? 32 : 8;
        while (n > 0) {
            const size_t take = std::min(n, group - held_);
            std::memcpy(tail_ + held_, p, take);
            held_ += take;
            p += take;
            n -= take;
            if (held_ < group) break;
            if (lanes_)
                for (int i = 0; i < 4; ++i) w_[i] = step(w_[i], load64(tail_ + 8 * i));
            else
                h_ = step(h_, load64(tail_));
            held_ = 0;
        }
    }
    uint64_t value() const {
        if (lanes_) return mix(step(step(step(step(h_, w_[0]), w_[1]), w_[2]), w_[3]), tail_, held_);
        // One mix() over everything fed: its last word starts from the
        // whole length, not the tail's.
        uint64_t w = total_;
        for (size_t i = 0; i < held_; ++i) w = (w << 8) | tail_[i];
        const uint64_t h = (h_ ^ w) * K;
        return h ^ (h >> 32);
    }

  private:
    bool lanes_;
    uint64_t w_[4]{}, h_ = 0;
    uint8_t tail_[32]{};
    size_t held_ = 0;
    uint64_t total_ = 0;
};

uint16_t get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24);
}
uint64_t get64(const uint8_t *p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
    return x;
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Parsed refuse(std::string problem) {
    Parsed p;
    p.found = Found::refused;
    p.problem = std::move(problem);
    return p;
}

// A name from the journal as a message may show it: bytes that are not
// printable (a terminal's control sequences) as \xNN.
std::string shown(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

// Whether [0, length) of the journal has the checksum the header holds.
bool summed(int fd, const uint8_t *header, uint64_t length, bool lanes) {
    StreamSum sum(lanes, header);
    uint8_t chunk[64 * 1024];
    for (uint64_t at = HEADER; at < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, length - at));
        if (!readjournal(fd, at, chunk, n)) return false;
        sum.feed(chunk, n);
        at += n;
    }
    return sum.value() == get64(header + 24);
}

// The names and the ranges' structure: every name a data file's, each once;
// the ranges in file and offset order, apart, none crossing a block, all
// inside the entry.
std::string structure(int fd, Entry &e, uint32_t files) {
    uint64_t at = HEADER;
    for (uint32_t i = 0; i < files; ++i) {
        uint8_t head[NAMEHEAD];
        char name[256];
        if (at + NAMEHEAD > e.length || !readjournal(fd, at, head, NAMEHEAD))
            return "its list of files is cut short";
        const uint16_t n = get16(head);
        if (n >= sizeof name) return "a file name is longer than any data file's";
        if (at + NAMEHEAD + n > e.length) return "a file name runs past the entry";
        if (!readjournal(fd, at + NAMEHEAD, name, n)) return "its list of files is cut short";
        std::string_view view(name, n);
        if (!datafilename(view))
            return "it names \"" + shown(view) + "\", which is not a data file of the directory";
        for (const std::string &seen : e.names)
            if (seen == view) return "it names " + seen + " twice";
        e.names.emplace_back(view);
        at += NAMEHEAD + n;
    }
    e.rangesat = at;
    int32_t lastfile = -1;
    uint64_t lastend = 0;
    while (at < e.length) {
        uint8_t head[RANGEHEAD];
        if (at + RANGEHEAD > e.length || !readjournal(fd, at, head, RANGEHEAD))
            return "a change runs past the entry";
        const uint16_t file = get16(head), pad = get16(head + 2);
        const uint32_t offset = get32(head + 4), size = get32(head + 8);
        if (file >= e.names.size()) return "a change is for a file the entry does not name";
        const std::string &name = e.names[file];
        if (pad != 0 || size == 0 || size > RANGEBLOCK || offset % RANGEBLOCK + size > RANGEBLOCK)
            return "a change of " + name + " is not one the program makes";
        if (at + RANGEHEAD + size > e.length) return "a change of " + name + " runs past the entry";
        if (file < lastfile || (file == lastfile && offset < lastend))
            return "the changes of " + name + " are out of order";
        lastfile = file;
        lastend = uint64_t{offset} + size;
        at += RANGEHEAD + size;
    }
    return {};
}

}  // namespace

bool datafilename(std::string_view name) {
    if (name == "misc.dat") return true;
    if (name.size() < 5 || name.size() > 64 + 4) return false;
    const std::string_view stem = name.substr(0, name.size() - 4), ext = name.substr(name.size() - 4);
    if (ext != ".dat" && ext != ".idx") return false;
    for (char c : stem)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

uint64_t checksum(const uint8_t *entry, size_t length) {
    return mix4(mix(SEED, entry, 24), entry + HEADER, length - HEADER);
}

Encoder::Encoder(uint8_t *buffer, size_t length, uint64_t sequence, uint32_t files)
    : start_(buffer), at_(buffer + HEADER), length_(length) {
    std::memcpy(buffer, MAGIC, 8);
    put64(buffer + 8, sequence);
    put32(buffer + 16, static_cast<uint32_t>(length));
    put32(buffer + 20, files);
    put64(buffer + 24, 0);
}

void Encoder::finish() {
    put64(start_ + 24, checksum(start_, length_));
}

bool readjournal(int fd, uint64_t at, void *out, size_t size) {
    auto *to = static_cast<uint8_t *>(out);
    while (size > 0) {
        const ssize_t got = pread(fd, to, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        at += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

Parsed parse(int fd, uint64_t size) {
    if (size > MAXENTRY)
        return refuse("it is " + std::to_string(size) +
                      " bytes long, longer than any journal a program writes");
    uint8_t header[HEADER];
    if (size < HEADER || !readjournal(fd, 0, header, HEADER)) return {};
    const bool current = std::memcmp(header, MAGIC, 8) == 0;
    if (!current && std::memcmp(header, MAGIC1, 8) != 0) return {};
    Parsed p;
    p.entry.sequence = get64(header + 8);
    p.entry.length = get32(header + 16);
    // Rule R2: a length outside the file or a wrong checksum is a torn entry.
    if (p.entry.length < HEADER || p.entry.length > size) return {};
    if (!summed(fd, header, p.entry.length, current)) return {};
    const uint32_t files = get32(header + 20);
    if (files > MAXFILES) return refuse("its entry names " + std::to_string(files) + " files");
    if (std::string problem = structure(fd, p.entry, files); !problem.empty())
        return refuse("its entry cannot be one a program wrote: " + problem);
    p.found = Found::whole;
    return p;
}

}  // namespace vnl::files::journal

namespace vnl::files::journal {

namespace {

// What is in place of a file that cannot be opened as a regular file
// (open's errno, or the mode fstat gave).
std::string notregular(int err, mode_t mode) {
    if (err == ELOOP) return "is a symbolic link";
    if (err == EISDIR || S_ISDIR(mode)) return "is a directory";
    if (err != 0) return std::string("cannot be opened (") + std::strerror(err) + ")";
    return "is not a regular file";
}

}  // namespace

Recovery::Recovery(const std::string &dir) : dir_(dir), path_(dir + "/" + NAME) {}

Recovery::~Recovery() {
    for (const Target &t : targets_)
        if (t.fd >= 0) ::close(t.fd);
    if (journal_ >= 0) ::close(journal_);
    if (dirfd_ >= 0) ::close(dirfd_);
}

bool Recovery::refuse(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

Found Recovery::read() {
    dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) return Found::nothing;
    // O_NONBLOCK: a FIFO in its place must not hold the start waiting.
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    journal_ = ::openat(dirfd_, NAME, O_RDWR | flags);
    bool writable = journal_ >= 0;
    if (journal_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        journal_ = ::openat(dirfd_, NAME, O_RDONLY | flags);
    if (journal_ < 0) {
        if (errno == ENOENT) return Found::nothing;
        refuse(std::string(NAME) + " " + notregular(errno, 0));
        return Found::refused;
    }
    struct stat st {};
    if (fstat(journal_, &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse(std::string(NAME) + " " + notregular(0, st.st_mode));
        return Found::refused;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > 0 && !writable) {
        refuse(std::string(NAME) + " cannot be written (" + std::strerror(EACCES) + ")");
        return Found::refused;
    }
    Parsed p = parse(journal_, size_);
    if (p.found == Found::refused) refuse(p.problem);
    entry_ = std::move(p.entry);
    return p.found;
}

bool Recovery::check() {
    targets_.assign(entry_.names.size(), Target{});
    for (size_t i = 0; i < entry_.names.size(); ++i) {
        const std::string &name = entry_.names[i];
        const int fd = ::openat(dirfd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;  // created by apply(), if the changes allow it
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            return refuse("its entry writes " + name + ", which " + notregular(err, st.st_mode));
        }
        targets_[i] = {fd, static_cast<uint64_t>(st.st_size)};
    }
    // Each file's changes, in offset order, may reach past its end only by
    // bytes the entry itself writes there: never a gap, so no entry grows a
    // file by more than it holds.
    std::vector<uint64_t> reach(targets_.size());
    for (size_t i = 0; i < targets_.size(); ++i) reach[i] = targets_[i].length;
    std::string problem;
    const bool read = eachrange(journal_, entry_, [&](const Range &r, const uint8_t *) {
        if (r.offset > reach[r.file]) {
            problem = "its entry writes " + entry_.names[r.file] + " at " + std::to_string(r.offset) +
                      ", past the " + std::to_string(reach[r.file]) + " bytes the file and the entry hold";
            return false;
        }
        reach[r.file] = std::max<uint64_t>(reach[r.file], uint64_t{r.offset} + r.size);
        return true;
    });
    if (!problem.empty()) return refuse(problem);
    if (!read) return refuse("its entry cannot be read again");
    return true;
}

int Recovery::createmissing() {
    int created = 0;
    for (size_t i = 0; i < targets_.size(); ++i) {
        if (targets_[i].fd >= 0) continue;
        targets_[i].fd = ::openat(dirfd_, entry_.names[i].c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (targets_[i].fd < 0) return -1;
        created = 1;
    }
    return created;
}

}  // namespace vnl::files::journal
