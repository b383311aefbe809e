// files_pager.cpp - page cache and journal of the files module.
//
// Unit of change. Everything the program changes between two key waits (and
// between the last one and its end) is one unit: it reaches the files
// together or not at all. vnl_commit() ends a unit as a key wait does; the
// program's exit with status 0 commits; a fatal stop or any other exit
// status discards. Until the program
// takes the units over (its first vnl_commit; a generated program does so
// at start through vnl_startup) every outermost file operation is a unit of
// its own and nothing stays cached after it, so that code which reads the
// files itself between operations sees them as they are.
//
// Cache. The files are cut into blocks of BLOCK bytes; a block is read with
// one pread the first time it is needed and then served from memory. The
// number of blocks is bounded (VNL_CACHE_MB megabytes, 64 by default); a
// clean block is evicted by the clock rule. Changes are made in the cached
// blocks, each of which remembers the one dirty byte range it holds. A unit
// that would need more memory than the bound allows (a long loop without a
// key wait) is committed early, at the moment the cache is full of dirty
// blocks: such a loop is then several units.
//
// Journal "misc.jnl", in the directory of the data files. It holds at most
// one entry, always overwritten at offset 0; all values little-endian:
//
//   offset size  meaning
//   0      8     magic "VNLJRN1\n"
//   8      8     sequence: units committed by this directory's programs,
//                counting from the entry's predecessor (a change counter:
//                a later reader sharing the directory compares it with
//                the value it last saw to know its cache is stale)
//   16     4     length: bytes of the whole entry, header included
//   20     4     files: number of file names that follow
//   24     8     checksum of bytes 0..23 and 32..length-1 (see mix())
//   32     ...   file names: u16 length, then the name (relative to the
//                journal's directory, or absolute)
//   ...    ...   ranges to the end: u16 file number, u16 0, u32 offset,
//                u32 size, then size bytes: the after-image of the range
//
// Commit, in this order (numbered as the crash-safety rules refer to them):
//   1. Files that grow get their new blocks allocated first (fallocate
//      with KEEP_SIZE: sizes stay as they are), so that rule 3 cannot run
//      out of disk space. A disk that is full fails here: the unit is
//      dropped and the files stay as after the last unit.
//   2. The entry is written with one pwrite at offset 0 (VNL_SYNC=full:
//      then fdatasync'd).
//   3. Each dirty range is written to its file with pwrite/pwritev, in file
//      and offset order (VNL_SYNC=full: each file fdatasync'd after).
//   No step retires the entry: the next commit overwrites it, and a clean
//   exit truncates the journal (after the files are synced in full mode).
//
// Crash-safety rules:
//   R1. The data files are only written in step 3, after the entry that
//       holds every byte of the unit is complete in the journal (step 2
//       returned; in full mode, on disk).
//   R2. A complete entry is recognised by its magic, its length lying
//       inside the file and its checksum; anything else is a torn entry.
//   R3. Start-up (the first file operation in a directory, and vnl_startup)
//       applies a complete entry: its ranges are written again (idempotent:
//       after-images), the files synced, then the journal truncated. A torn
//       entry is dropped: it belongs to a unit whose step 3 never began, and
//       the entry it overwrote had been applied in full (rule R4).
//   R4. A commit returns only after step 3 is done, so the previous entry
//       is always fully applied when the next one is written; in full mode
//       the files are on disk before the next entry's step 2 begins.
//   R5. Recovery writes nothing but after-images and truncates last, so a
//       crash during recovery leaves the entry for the next start.
//   What a crash does at each step: before or during step 2, the files are
//   untouched and the entry is torn or the previous one: the unit is lost
//   and nothing else. During or after step 3, the entry is complete: the
//   next start finishes the unit.

#include "files_pager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "files_guard.h"
#include "files_internal.h"

namespace vnl::files::pager {

uint64_t syscalls = 0;
void (*physicalhook)(const Physical &p) = nullptr;

namespace {

constexpr int BLOCK = 4096;
constexpr int64_t GROWTH = 256 * 1024;  // preallocation step of a growing file
constexpr const char *JOURNAL = "misc.jnl";
constexpr char MAGIC[8] = {'V', 'N', 'L', 'J', 'R', 'N', '1', '\n'};
constexpr int HEADER = 32;

struct Block {
    int fd = -1;
    uint32_t number = 0;
    uint16_t dirtylo = 0, dirtyhi = 0;  // dirty range; empty when equal
    bool used = false;                  // clock bit
    uint8_t data[BLOCK];
    bool dirty() const { return dirtyhi > dirtylo; }
};

struct File {
    std::string path;             // absolute
    int64_t size = -1;            // with the unit's changes; -1 = not known yet
    int64_t disksize = 0;         // as the file holds it
    int64_t allocated = 0;        // preallocated up to here
    std::vector<Block *> blocks;  // by block number; null = not cached
    Block *find(uint32_t n) const { return n < blocks.size() ? blocks[n] : nullptr; }
    void set(uint32_t n, Block *b) {
        if (n >= blocks.size()) blocks.resize(std::max<size_t>(n + 1, 2 * blocks.size()), nullptr);
        blocks[n] = b;
    }
};

struct State {
    bool units = false;  // the program ends the units itself
    bool full = false;   // VNL_SYNC=full
    bool started = false;
    bool exiting = false;  // in the exit handler: no second exit()
    bool ending = false;   // in operationend()
    size_t capacity = 0;   // blocks
    std::vector<std::unique_ptr<Block>> pool;
    size_t hand = 0;
    size_t dirtycount = 0;
    std::vector<Block *> dirty;                // the dirty blocks, in the order they became so
    std::vector<std::unique_ptr<File>> files;  // by handle
    std::vector<std::string> recovered;        // directories already recovered
    int journal = -1;
    std::string journaldir;
    uint64_t sequence = 0;
    std::vector<uint8_t> entry;
};

State &state() {
    static State s;
    return s;
}

uint64_t mix(uint64_t h, const uint8_t *p, size_t n) {
    // 64-bit multiply-xorshift over 8-byte words; enough to tell a torn
    // entry from a whole one.
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * K;
        h ^= h >> 29;
    }
    uint64_t w = n;
    for (; i < n; ++i) w = (w << 8) | p[i];
    h = (h ^ w) * K;
    return h ^ (h >> 32);
}

uint64_t checksum(const uint8_t *entry, size_t length) {
    return mix(mix(0x243F6A8885A308D3ull, entry, 24), entry + HEADER, length - HEADER);
}

void put16(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put64at(uint8_t *p, uint64_t x) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}
uint64_t get64(const uint8_t *p) {
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
    return x;
}
uint32_t get32u(const uint8_t *p) {
    return static_cast<uint32_t>(getle32(p));
}
uint16_t get16u(const uint8_t *p) {
    return static_cast<uint16_t>(getle16(p));
}

std::string dirof(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string absolute(const char *name) {
    if (name[0] == '/') return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return name;
    return std::string(cwd) + "/" + name;
}

std::string pathoffd(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, static_cast<size_t>(n));
}

ssize_t pwritefull(int fd, const void *buffer, size_t size, int64_t pos) {
    if (physicalhook) {
        const iovec iov{const_cast<void *>(buffer), size};
        physicalhook({fd, pos, &iov, 1});
    }
    size_t done = 0;
    while (done < size) {
        ++syscalls;
        const ssize_t put = pwrite(fd, static_cast<const char *>(buffer) + done, size - done,
                                   static_cast<off_t>(pos + static_cast<int64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

[[noreturn]] void writefailed() {
    const bool full = errno == ENOSPC || errno == EDQUOT;
    discard();
    const char *message =
        full ? "Write Error\nThe disk is full: the changes since the last key were not saved.\n"
             : "Write Error\n";
    if (!state().exiting) fatal(message);
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

void syncfile(int fd) {
    if (physicalhook) physicalhook({fd, 0, nullptr, -1});
    ++syscalls;
    if (fdatasync(fd) != 0 && errno != EINVAL) writefailed();
}

void exiting(int status, void *);

void start() {
    State &s = state();
    if (s.started) return;
    s.started = true;
    const char *sync = std::getenv("VNL_SYNC");
    s.full = sync && std::strcmp(sync, "full") == 0;
    long mb = 64;
    if (const char *c = std::getenv("VNL_CACHE_MB"); c && std::atol(c) > 0) mb = std::atol(c);
    s.capacity = std::max<size_t>(16, static_cast<size_t>(mb) * 1024 * 1024 / BLOCK);
    on_exit(exiting, nullptr);
}

// Applies a complete journal entry of the directory, then truncates the
// journal (rules R3, R5).
void recoverdir(const std::string &dir) {
    State &s = state();
    const std::string path = dir + "/" + JOURNAL;
    ++syscalls;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    std::vector<uint8_t> e;
    if (fstat(fd, &st) == 0 && st.st_size >= HEADER) {
        e.resize(static_cast<size_t>(st.st_size));
        if (pread(fd, e.data(), e.size(), 0) != static_cast<ssize_t>(e.size())) fatal("Read Error\n");
    }
    bool whole = e.size() >= HEADER && std::memcmp(e.data(), MAGIC, 8) == 0;
    const uint32_t length = whole ? get32u(e.data() + 16) : 0;
    whole =
        whole && length >= HEADER && length <= e.size() && get64(e.data() + 24) == checksum(e.data(), length);
    if (whole) {
        s.sequence = get64(e.data() + 8);
        size_t at = HEADER;
        const uint32_t nfiles = get32u(e.data() + 20);
        std::vector<int> fds;
        bool ok = true;
        for (uint32_t i = 0; i < nfiles && ok; ++i) {
            if (at + 2 > length) ok = false;
            const uint16_t n = ok ? get16u(e.data() + at) : 0;
            if (!ok || at + 2 + n > length) {
                ok = false;
                break;
            }
            std::string name(reinterpret_cast<const char *>(e.data() + at + 2), n);
            at += 2 + n;
            if (name[0] != '/') name = dir + "/" + name;
            const int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (f < 0) {
                std::printf("Can't create file %s.\n", name.c_str());
                std::fflush(stdout);
                std::exit(1);
            }
            fds.push_back(f);
        }
        while (ok && at + 12 <= length) {
            const uint16_t file = get16u(e.data() + at);
            const uint32_t offset = get32u(e.data() + at + 4), size = get32u(e.data() + at + 8);
            at += 12;
            if (file >= fds.size() || at + size > length) break;
            if (pwritefull(fds[file], e.data() + at, size, offset) < 0) writefailed();
            at += size;
        }
        for (int f : fds) {
            if (s.full) syncfile(f);
            ::close(f);
        }
    }
    if (st.st_size > 0) {
        if (physicalhook) physicalhook({fd, 0, nullptr, 0});
        ++syscalls;
        if (ftruncate(fd, 0) != 0) writefailed();
        if (s.full) syncfile(fd);
    }
    ::close(fd);
}

void recoveronce(const std::string &dir) {
    State &s = state();
    if (std::find(s.recovered.begin(), s.recovered.end(), dir) != s.recovered.end()) return;
    s.recovered.push_back(dir);
    recoverdir(dir);
}

File &fileof(int fd) {
    State &s = state();
    start();
    if (fd < 0) fatal("Read Error\n");
    if (static_cast<size_t>(fd) >= s.files.size()) s.files.resize(static_cast<size_t>(fd) + 1);
    auto &f = s.files[static_cast<size_t>(fd)];
    if (!f) {
        f = std::make_unique<File>();
        f->path = pathoffd(fd);
    }
    if (f->size < 0) {
        if (!f->path.empty()) recoveronce(dirof(f->path));
        struct stat st {};
        ++syscalls;
        if (fstat(fd, &st) != 0) fatal("Read Error\n");
        f->size = f->disksize = st.st_size;
        f->allocated = st.st_size;
    }
    return *f;
}

void release(Block *b) {
    State &s = state();
    if (static_cast<size_t>(b->fd) < s.files.size() && s.files[static_cast<size_t>(b->fd)])
        s.files[static_cast<size_t>(b->fd)]->set(b->number, nullptr);
    b->fd = -1;
    b->dirtylo = b->dirtyhi = 0;
}

// A free block of the pool, evicting a clean one by the clock rule; when
// every block is dirty the unit is committed early.
Block *freeblock() {
    State &s = state();
    if (s.pool.size() < s.capacity) {
        s.pool.push_back(std::make_unique<Block>());
        return s.pool.back().get();
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t n = 0; n < 2 * s.pool.size(); ++n) {
            Block *b = s.pool[s.hand].get();
            s.hand = (s.hand + 1) % s.pool.size();
            if (b->fd < 0) return b;
            if (b->dirty()) continue;
            if (b->used) {
                b->used = false;
                continue;
            }
            release(b);
            return b;
        }
        commit();  // all dirty: the unit grew past the cache
    }
    fatal("Write Error\n");
}

Block &blockof(int fd, File &f, uint32_t number, bool whole) {
    if (Block *cached = f.find(number)) {
        cached->used = true;
        return *cached;
    }
    Block *b = freeblock();
    const int64_t start = int64_t{number} * BLOCK;
    if (start < f.disksize && !whole) {
        const auto want = static_cast<size_t>(std::min<int64_t>(BLOCK, f.disksize - start));
        ssize_t got;
        do {
            ++syscalls;
            got = pread(fd, b->data, want, static_cast<off_t>(start));
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(want)) fatal("Read Error\n");
        if (want < BLOCK) std::memset(b->data + want, 0, BLOCK - want);
    } else if (!whole) {
        std::memset(b->data, 0, BLOCK);
    }
    b->fd = fd;
    b->number = number;
    b->used = true;
    b->dirtylo = b->dirtyhi = 0;
    f.set(number, b);
    return *b;
}

void markdirty(Block &b, int lo, int hi) {
    State &s = state();
    if (!b.dirty()) {
        ++s.dirtycount;
        s.dirty.push_back(&b);
        b.dirtylo = static_cast<uint16_t>(lo);
        b.dirtyhi = static_cast<uint16_t>(hi);
        return;
    }
    b.dirtylo = static_cast<uint16_t>(std::min<int>(b.dirtylo, lo));
    b.dirtyhi = static_cast<uint16_t>(std::max<int>(b.dirtyhi, hi));
}

// Drops every cached block and length (nothing dirty may remain).
void dropall() {
    State &s = state();
    for (auto &b : s.pool) b->fd = -1;
    s.pool.clear();
    s.hand = 0;
    s.dirtycount = 0;
    s.dirty.clear();
    s.files.clear();
}

struct Range {
    Block *block;
    int fd;
};

void openjournal(const std::string &dir) {
    State &s = state();
    if (s.journal >= 0 && s.journaldir == dir) return;
    if (s.journal >= 0) ::close(s.journal);
    const std::string path = dir + "/" + JOURNAL;
    ++syscalls;
    s.journal = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (s.journal < 0) {
        std::printf("Can't create file %s.\n", path.c_str());
        std::fflush(stdout);
        discard();
        std::exit(1);
    }
    s.journaldir = dir;
    if (s.full) {
        // The journal's name must survive a power loss too.
        const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            ++syscalls;
            fsync(d);
            ::close(d);
        }
    }
}

// The program's end: a normal exit commits the last unit, a failing one
// (status not 0) drops it; the journal is then retired.
void exiting(int status, void *) {
    State &s = state();
    s.exiting = true;
    if (status == 0)
        commit();
    else
        discard();
    if (s.journal >= 0) {
        ++syscalls;
        if (ftruncate(s.journal, 0) == 0 && s.full) fsync(s.journal);
    }
}

}  // namespace

namespace {

// A transfer made outside any file operation (the module's internal calls,
// from tests) is a unit of its own until the program takes the units over.
struct Transfer {
    ~Transfer() {
        if (operationdepth == 0) operationend();
    }
};

}  // namespace

int read(int fd, int64_t pos, void *buffer, int size) {
    const Transfer transfer;
    File &f = fileof(fd);
    if (pos >= f.size || size <= 0) return 0;
    const int avail = static_cast<int>(std::min<int64_t>(size, f.size - pos));
    auto *out = static_cast<uint8_t *>(buffer);
    int done = 0;
    while (done < avail) {
        const int64_t at = pos + done;
        const auto number = static_cast<uint32_t>(at / BLOCK);
        const int off = static_cast<int>(at % BLOCK);
        const int n = std::min(avail - done, BLOCK - off);
        Block &b = blockof(fd, f, number, false);
        std::memcpy(out + done, b.data + off, static_cast<size_t>(n));
        done += n;
    }
    return avail;
}

void write(int fd, int64_t pos, const void *buffer, int size) {
    const Transfer transfer;
    File &f = fileof(fd);
    const auto *in = static_cast<const uint8_t *>(buffer);
    int done = 0;
    while (done < size) {
        const int64_t at = pos + done;
        const auto number = static_cast<uint32_t>(at / BLOCK);
        const int off = static_cast<int>(at % BLOCK);
        const int n = std::min(size - done, BLOCK - off);
        // A block written whole needs no read, nor one past the file's end.
        Block &b = blockof(fd, f, number, n == BLOCK);
        std::memcpy(b.data + off, in + done, static_cast<size_t>(n));
        markdirty(b, off, off + n);
        done += n;
    }
    f.size = std::max(f.size, pos + size);
}

int64_t length(int fd) {
    const Transfer transfer;
    return fileof(fd).size;
}

void commit() {
    State &s = state();
    if (s.dirtycount == 0) return;
    const FileOperation operation;
    std::vector<Range> ranges;
    ranges.reserve(s.dirtycount);
    for (Block *b : s.dirty)
        if (b->fd >= 0 && b->dirty()) ranges.push_back({b, b->fd});
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        return a.fd != b.fd ? a.fd < b.fd : a.block->number < b.block->number;
    });
    // Step 1: room for the growth of every file.
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i + 1 < ranges.size() && ranges[i + 1].fd == ranges[i].fd) continue;
        File &f = *s.files[static_cast<size_t>(ranges[i].fd)];
        if (f.size <= f.allocated) continue;
        const int64_t want = (f.size / GROWTH + 1) * GROWTH;
        ++syscalls;
        if (fallocate(ranges[i].fd, FALLOC_FL_KEEP_SIZE, f.allocated, want - f.allocated) == 0)
            f.allocated = want;
        else if (errno == ENOSPC || errno == EDQUOT)
            writefailed();
        else
            f.allocated = INT64_MAX;  // not supported here: writes may still fail
    }
    // Step 2: the entry.
    const std::string dir = dirof(s.files[static_cast<size_t>(ranges[0].fd)]->path);
    openjournal(dir);
    std::vector<uint8_t> &e = s.entry;
    e.assign(HEADER, 0);
    std::memcpy(e.data(), MAGIC, 8);
    std::vector<int> fds;
    for (const Range &r : ranges)
        if (fds.empty() || fds.back() != r.fd) fds.push_back(r.fd);
    for (int fd : fds) {
        const std::string &path = s.files[static_cast<size_t>(fd)]->path;
        const std::string name = dirof(path) == dir ? path.substr(path.rfind('/') + 1) : path;
        put16(e, static_cast<uint16_t>(name.size()));
        e.insert(e.end(), name.begin(), name.end());
    }
    size_t file = 0;
    for (const Range &r : ranges) {
        while (fds[file] != r.fd) ++file;
        const Block &b = *r.block;
        put16(e, static_cast<uint16_t>(file));
        put16(e, 0);
        put32(e, static_cast<uint32_t>(int64_t{b.number} * BLOCK + b.dirtylo));
        put32(e, static_cast<uint32_t>(b.dirtyhi - b.dirtylo));
        e.insert(e.end(), b.data + b.dirtylo, b.data + b.dirtyhi);
    }
    put64at(e.data() + 8, ++s.sequence);
    putle32(e.data() + 16, static_cast<int32_t>(e.size()));
    putle32(e.data() + 20, static_cast<int32_t>(fds.size()));
    put64at(e.data() + 24, checksum(e.data(), e.size()));
    if (pwritefull(s.journal, e.data(), e.size(), 0) < 0) writefailed();
    if (s.full) syncfile(s.journal);
    // Step 3: the ranges, contiguous runs of blocks in one call.
    for (size_t i = 0; i < ranges.size();) {
        size_t j = i + 1;
        while (j < ranges.size() && ranges[j].fd == ranges[i].fd &&
               ranges[j].block->number == ranges[j - 1].block->number + 1 &&
               ranges[j - 1].block->dirtyhi == BLOCK && ranges[j].block->dirtylo == 0 && j - i < IOV_MAX)
            ++j;
        iovec iov[IOV_MAX];
        size_t total = 0;
        for (size_t k = i; k < j; ++k) {
            Block &b = *ranges[k].block;
            iov[k - i] = {b.data + b.dirtylo, static_cast<size_t>(b.dirtyhi - b.dirtylo)};
            total += iov[k - i].iov_len;
        }
        const Block &first = *ranges[i].block;
        const int64_t pos = int64_t{first.number} * BLOCK + first.dirtylo;
        if (physicalhook) physicalhook({ranges[i].fd, pos, iov, static_cast<int>(j - i)});
        ssize_t put;
        do {
            ++syscalls;
            put = j - i == 1 ? pwrite(ranges[i].fd, iov[0].iov_base, total, static_cast<off_t>(pos))
                             : pwritev(ranges[i].fd, iov, static_cast<int>(j - i), static_cast<off_t>(pos));
        } while (put < 0 && errno == EINTR);
        if (put != static_cast<ssize_t>(total)) {
            // A short write leaves the rest to recovery; the entry is whole.
            if (put >= 0) errno = ENOSPC;
            std::fputs("Write Error\n", stdout);
            std::fflush(stdout);
            std::_Exit(1);
        }
        i = j;
    }
    for (int fd : fds) {
        File &f = *s.files[static_cast<size_t>(fd)];
        f.disksize = std::max(f.disksize, f.size);
        if (s.full) syncfile(fd);
    }
    for (const Range &r : ranges) r.block->dirtylo = r.block->dirtyhi = 0;
    s.dirtycount = 0;
    s.dirty.clear();
}

void discard() {
    State &s = state();
    if (s.dirtycount == 0) return;
    // Dirty blocks hold bytes the files never got: forget everything.
    dropall();
}

void opened(int fd, const char *name) {
    State &s = state();
    start();
    if (fd < 0) return;
    if (static_cast<size_t>(fd) < s.files.size() && s.files[static_cast<size_t>(fd)]) bypassed(fd);
    if (static_cast<size_t>(fd) >= s.files.size()) s.files.resize(static_cast<size_t>(fd) + 1);
    auto f = std::make_unique<File>();
    f->path = absolute(name);
    s.files[static_cast<size_t>(fd)] = std::move(f);
}

void opening(const char *name) {
    start();
    recoveronce(dirof(absolute(name)));
}

void bypassed(int fd) {
    State &s = state();
    if (fd < 0 || static_cast<size_t>(fd) >= s.files.size() || !s.files[static_cast<size_t>(fd)]) return;
    commit();
    File &f = *s.files[static_cast<size_t>(fd)];
    for (Block *b : f.blocks)
        if (b) b->fd = -1;
    f.blocks.clear();
    f.size = -1;
}

void recover(const char *directory) {
    start();
    recoverdir(directory);
}

void operationend() {
    State &s = state();
    if (s.units || !s.started || s.ending) return;
    s.ending = true;
    commit();
    dropall();
    s.ending = false;
}

void keywait() {
    if (state().units) commit();
}

}  // namespace vnl::files::pager

extern "C" void vnl_commit(void) {
    using namespace vnl::files::pager;
    State &s = state();
    start();
    if (!s.units) {
        // From now on the program ends its units; what was cached by single
        // operations is gone already. Recover the current directory first.
        s.units = true;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) recoveronce(cwd);
    }
    commit();
}
