// files_pager.cpp - mapped files, unit of change and journal of the files
// module.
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
// Mapping. Once the program ends its units, each data file is mapped whole
// (shared, for reading and writing, a virtual length covering every 32-bit
// position): reads come straight from the mapping, which is the kernel's
// page cache of the file, so what the files hold is read without a system
// call. Before that, and for a file that cannot be mapped, reads and writes
// are pread and pwrite. A store into a shared mapping is in the page cache
// at once, in program order: it survives the death of the process exactly
// as a pwrite does (a power loss is what VNL_SYNC=full is for).
//
// Changes. The unit's changes are made in private copies of the blocks it
// writes (BLOCK bytes each; each remembers up to four byte ranges it
// changed), never in the mapping itself; reads see them, and the B-tree
// changes a page in place in its copy (modify()). The number of such blocks
// is bounded (VNL_CACHE_MB megabytes, 64 by default, 256 at most: the memory of the
// changes; the files' bytes are the kernel's). A unit that would need more
// (a long loop without a key wait) is committed early, at the end of the
// file operation in which the bound is reached (never inside one, so no
// commit holds half an operation): such a loop is then several units.
//
// Journal "misc.jnl", in the directory of the data files. It holds at most
// one entry, always overwritten at offset 0; all values little-endian:
//
//   offset size  meaning
//   0      8     magic "VNLJRN2\n"
//   8      8     sequence: units committed by this directory's programs,
//                counting from the entry's predecessor (a change counter:
//                a later reader sharing the directory compares it with
//                the value it last saw to know its cache is stale)
//   16     4     length: bytes of the whole entry, header included
//   20     4     files: number of file names that follow
//   24     8     checksum of bytes 0..23 and 32..length-1 (see checksum())
//   32     ...   file names: u16 length, then the name of a data file in
//                the journal's directory ("misc.dat", <name>.dat,
//                <name>.idx: files_journal.h), each once
//   ...    ...   ranges to the end, in file and offset order: u16 file
//                number, u16 0, u32 offset, u32 size, then size bytes: the
//                after-image of the range, which lies inside one block
// An entry of the first version (magic "VNLJRN1\n", checksum1()) is read
// and applied the same way.
//
// Commit, in this order (numbered as the crash-safety rules refer to them).
// Every physical write below is one call of put(): a store into the file's
// mapping when it lies inside the file's length, else a pwrite/pwritev,
// which also sets the new length (a record file's length is its record
// count: after every commit each file has exactly the length and bytes it
// would have without the journal).
//   1. Files that grow get their new blocks allocated first (fallocate
//      with KEEP_SIZE, an eighth of the file's length ahead, at least 4 KiB:
//      lengths stay as they are); a
//      mapped file's first commit allocates it from its start, so that no
//      store of step 3 meets a hole. A disk that is full fails here: the
//      unit is dropped and the files stay as after the last unit.
//   2. The entry is built in memory and written at offset 0 of the journal
//      (stored into its mapping when it fits in the journal's length, else
//      written with pwrite, which lengthens the journal; VNL_SYNC=full: then
//      fdatasync'd).
//   3. The changed bytes are written to their files, in file and offset
//      order, bytes that lie contiguous in a file together: of a filled
//      block its span from the first changed range to the last, of another
//      its ranges apart (VNL_SYNC=full: each file fdatasync'd after).
//   No step retires the entry: the next commit overwrites it, and a clean
//   exit truncates the journal (after the files are synced in full mode).
//
// Crash-safety rules:
//   R1. The data files are only written in step 3, after the entry that
//       holds every byte of the unit is complete in the journal (step 2
//       returned; in full mode, on disk).
//   R2. A complete entry is recognised by its magic, its length lying
//       inside the file and its checksum; anything else is a torn entry
//       (the journal may be longer than its entry: the bytes after it are
//       older entries' and are never read).
//   R3. Start-up (the first file operation in a directory, and vnl_startup)
//       applies a complete entry that passes rule R6: its ranges are written
//       again (idempotent: after-images), the files it wrote synced in every
//       mode (and the directory, when it created a file), then the journal
//       truncated. A torn entry is dropped: it belongs to a unit whose step
//       3 never began, and the entry it overwrote had been applied in full
//       (rule R4).
//   R4. A commit returns only after step 3 is done, so the previous entry
//       is always fully applied when the next one is written; in full mode
//       the files are on disk before the next entry's step 2 begins.
//   R5. Recovery writes nothing but after-images (with pwrite) and truncates
//       last, so a crash during recovery leaves the entry for the next start.
//   R6. The journal is outside input (its checksum is no secret). Recovery
//       reads it in pieces of bounded size, refuses a journal longer than any
//       entry a program writes, and checks the whole entry before it writes
//       a byte: names only of the directory's data files, ranges in order,
//       inside one block and inside the entry, and no range of a file past
//       the file's end and the bytes the entry writes there before it (an
//       entry never grows a file by more than it holds). The journal and
//       every file it names are opened without following links and only as
//       regular files. Anything else stops the start with a message naming
//       the file; nothing is written.
//   What a crash does at each step: during step 1 nothing is written. During
//   step 2 the files are untouched and the journal holds the previous entry
//   (already applied) or a torn one: the unit is lost and nothing else.
//   During or after step 3, the entry is complete: the next start finishes
//   the unit. A store into a mapping and a pwrite are the same to all of
//   this: both are in the page cache when the call returns, and a process
//   that dies keeps what it stored before.
//   A file cut short by another process while it is mapped (or a page of it
//   the disk cannot give) makes a load or store through the mapping fault;
//   files_mapfault.cpp then ends the program with "Read Error" and status 1
//   whatever the step, and faulted() decides the journal's fate. Outside
//   step 3 nothing of the unit reached the files (a fault in step 2 leaves a
//   torn entry) and the journal is truncated, as at any exit: its entry is
//   applied already, and written again over a file copied back since it
//   would mix units. In step 3 (a store past the file's new end) the entry
//   stays: it is whole, and the next start finishes the unit when its
//   ranges still fit the file; over a file cut shorter than them it refuses
//   the entry (rule R6) and names the file, rather than write it into a
//   hole.

#include "files_pager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "files_guard.h"
#include "files_internal.h"
#include "files_journal.h"
#include "files_mapfault.h"

namespace vnl::files::pager {

uint64_t syscalls = 0;
void (*physicalhook)(const Physical &p) = nullptr;

namespace {

// Preallocation of a growing file: room for an eighth more than its new
// length, at least GROWTHFLOOR and at most GROWTHCAP, in whole pages of the
// disk, so that a few records need a few kilobytes of free space and a
// large file's growth few calls.
constexpr int64_t GROWTHFLOOR = 4096;
constexpr int64_t GROWTHCAP = 8 * 1024 * 1024;
// Virtual length of a file's mapping: every 32-bit position and the record
// behind it, so that a growing file never needs a new mapping.
constexpr size_t MAPLENGTH = size_t{1} << 32;
constexpr const char *JOURNAL = journal::NAME;

// The private copy of a block the unit changes. It keeps the ranges it
// changed (at most RANGES, ascending, apart by more than GAP bytes): the
// journal holds exactly those. A block is filled (every byte the file's with
// the unit's changes) when it is changed in place or shown, else only its
// ranges hold bytes: a small write costs no copy of the file's block.
constexpr int RANGES = 4;
constexpr int GAP = 12;  // the size of a range's header in the entry

struct Block {
    int fd = -1;
    uint32_t number = 0;
    bool filled = false;
    int ranges = 0;
    uint16_t lo[RANGES + 1], hi[RANGES + 1];
    uint8_t data[BLOCK];

    int spanlo() const { return lo[0]; }
    int spanhi() const { return hi[ranges - 1]; }
    // Adds [from, to), whose bytes data holds already, to the changed
    // ranges, joining ranges that overlap or lie within GAP of each other;
    // past RANGES the two closest join. The bytes between two ranges that
    // join come from gap(from, to) unless the block is filled.
    template <class Gap>
    void mark(int from, int to, Gap gap) {
        int at = 0;
        while (at < ranges && lo[at] < from) ++at;
        for (int r = ranges; r > at; --r) {
            lo[r] = lo[r - 1];
            hi[r] = hi[r - 1];
        }
        lo[at] = static_cast<uint16_t>(from);
        hi[at] = static_cast<uint16_t>(to);
        ++ranges;
        int n = 0;
        for (int r = 1; r < ranges; ++r) {
            if (lo[r] <= hi[n] + GAP) {
                if (!filled && lo[r] > hi[n]) gap(hi[n], lo[r]);
                hi[n] = std::max(hi[n], hi[r]);
            } else {
                ++n;
                lo[n] = lo[r];
                hi[n] = hi[r];
            }
        }
        ranges = n + 1;
        if (ranges > RANGES) {
            int join = 0;
            for (int r = 1; r + 1 < ranges; ++r)
                if (lo[r + 1] - hi[r] < lo[join + 1] - hi[join]) join = r;
            if (!filled) gap(hi[join], lo[join + 1]);
            hi[join] = hi[join + 1];
            for (int r = join + 1; r + 1 < ranges; ++r) {
                lo[r] = lo[r + 1];
                hi[r] = hi[r + 1];
            }
            --ranges;
        }
        if (ranges == 1 && lo[0] == 0 && hi[0] == BLOCK) filled = true;
    }
};

// A run of bytes of one file that a commit writes.
struct Segment {
    int fd;
    int64_t pos;
    const uint8_t *bytes;
    int size;
};

struct File {
    std::string path;             // absolute
    std::string dir, base;        // its directory and its name there
    int64_t size = -1;            // with the unit's changes; -1 = not known yet
    int64_t disksize = 0;         // as the file holds it
    int64_t allocated = 0;        // preallocated up to here (-1: holes not yet filled)
    uint8_t *map = nullptr;       // the file, shared; null: pread and pwrite
    std::vector<Block *> blocks;  // the unit's blocks by number; null = unchanged
    size_t changed = 0;           // non-null entries of blocks
    uint64_t stamp = 0;           // changes with what the unit sees of the file (version())
    Block *find(uint32_t n) const { return n < blocks.size() ? blocks[n] : nullptr; }
    void set(uint32_t n, Block *b) {
        if (n >= blocks.size()) blocks.resize(std::max<size_t>(n + 1, 2 * blocks.size()), nullptr);
        changed += b ? 1 : -1;
        blocks[n] = b;
    }
    void setpath(std::string p) {
        path = std::move(p);
        const size_t slash = path.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        base = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    void unmap() {
        if (map) {
            mapfault::unwatch(map);
            munmap(map, MAPLENGTH);
        }
        map = nullptr;
    }
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { unmap(); }
};

struct State {
    bool units = false;  // the program ends the units itself
    bool full = false;   // VNL_SYNC=full
    bool started = false;
    bool exiting = false;  // in the exit handler: no second exit()
    bool ending = false;   // in operationend()
    size_t capacity = 0;   // blocks a unit may change before it is committed early
    bool overdue = false;  // the unit reached capacity inside an operation
    std::vector<std::unique_ptr<Block>> pool;
    std::vector<Block *> spare;                // blocks of the pool not in use
    std::vector<Block *> dirty;                // the unit's blocks
    std::vector<int> changedfiles;             // handles of the files they belong to
    std::vector<std::unique_ptr<File>> files;  // by handle
    std::vector<std::string> recovered;        // directories already recovered
    int journal = -1;
    File journalfile;  // its length and mapping
    std::string journaldir;
    uint64_t sequence = 0;
    uint64_t stamps = 0;  // the last stamp given to a file
    std::vector<uint8_t> entry;
    std::vector<Segment> segments;  // of the commit in progress
};

// Set while a commit writes its ranges (step 3), for a fault then.
volatile std::sig_atomic_t applying = 0;

// memcpy by libc's: GCC expands a copy whose size it can bound (at most a
// block here) into `rep movsq`, whose start costs more than the small
// copies of records, links and headers that go through the pager.
__attribute__((noinline)) void copy(void *to, const void *from, size_t n) {
    std::memcpy(to, from, n);
}

// Constant-initialised: no guard on the per-transfer path, and usable from
// any other file's static initialisers. GCC checks it; clang 14 (clang-tidy)
// cannot evaluate the std::string constructor of libstdc++ 12 at compile time.
#if defined(__clang__)
State globalstate;
#else
constinit State globalstate;
#endif

State &state() {
    return globalstate;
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

// Maps the file for reading and writing, shared; a file that cannot be
// mapped keeps its transfers by pread and pwrite.
void mapfile(int fd, File &f) {
    ++syscalls;
    void *m = mmap(nullptr, MAPLENGTH, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    // A fault on a mapping must be known as one (files_mapfault.h).
    if (m != MAP_FAILED && !mapfault::watch(m, MAPLENGTH)) {
        munmap(m, MAPLENGTH);
        m = MAP_FAILED;
    }
    f.map = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
}

// Every physical write of the pager goes through here, seen first by the
// hook. Bytes that lie inside the file's length are stored into its
// mapping; a write that reaches past the end (or a file without a mapping)
// is made with pwrite/pwritev, which also sets the new length. false on a
// failure (errno tells).
bool put(int fd, File &f, int64_t pos, const iovec *iov, int count) {
    if (physicalhook) physicalhook({fd, pos, iov, count});
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    const int64_t end = pos + static_cast<int64_t>(total);
    if (f.map && end <= f.disksize) {
        uint8_t *to = f.map + pos;
        for (int i = 0; i < count; ++i) {
            std::memcpy(to, iov[i].iov_base, iov[i].iov_len);
            to += iov[i].iov_len;
        }
        return true;
    }
    iovec rest[IOV_MAX];
    int first = 0;
    size_t done = 0, skip = 0;  // skip: bytes of iov[first] already written
    while (done < total) {
        const int n = std::min(count - first, IOV_MAX);
        for (int i = 0; i < n; ++i) rest[i] = iov[first + i];
        rest[0].iov_base = static_cast<uint8_t *>(rest[0].iov_base) + skip;
        rest[0].iov_len -= skip;
        ++syscalls;
        const ssize_t got =
            n == 1 ? pwrite(fd, rest[0].iov_base, rest[0].iov_len, pos + static_cast<off_t>(done))
                   : pwritev(fd, rest, n, pos + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(got);
        for (size_t left = static_cast<size_t>(got); left > 0;) {
            const size_t here = iov[first].iov_len - skip;
            if (left < here) {
                skip += left;
                break;
            }
            left -= here;
            skip = 0;
            ++first;
        }
    }
    f.disksize = std::max(f.disksize, end);
    return true;
}

bool putbytes(int fd, File &f, int64_t pos, const void *buffer, size_t size) {
    const iovec iov{const_cast<void *>(buffer), size};
    return put(fd, f, pos, &iov, 1);
}

// A stop while a unit is written: its changes are dropped. In the exit
// handler the program is ending already: no second exit().
[[noreturn]] void stopcommit(Fault fault, const char *a = nullptr) {
    discard();
    if (!state().exiting) stop(fault, a);
    vnl::stopnow(fault, a);
}

[[noreturn]] void writefailed() {
    const bool full = errno == ENOSPC || errno == EDQUOT;
    stopcommit(full ? Fault::diskfull : Fault::writeerror);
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
    // The bound keeps every entry well below what recovery accepts.
    mb = std::min<long>(mb, 256);
    s.capacity = std::max<size_t>(16, static_cast<size_t>(mb) * 1024 * 1024 / BLOCK);
    on_exit(exiting, nullptr);
}

void closejournal() {
    State &s = state();
    s.journalfile.unmap();
    if (s.journal >= 0) ::close(s.journal);
    s.journal = -1;
    s.journaldir.clear();
}

// A journal that recovery will not touch ends the start: nothing was
// written.
[[noreturn]] void refusejournal(const journal::Recovery &r) {
    stop(Fault::journalrefused, r.path().c_str(), r.problem().c_str());
}

// Rules R3 and R5: a whole entry, checked against the files it names, is
// applied with pwrite, the files synced (and the directory, when a file was
// created), and only then the journal truncated. A torn entry is dropped.
void recoverdir(const std::string &dir) {
    State &s = state();
    // The journal is rewritten from its start here: this program's own view
    // of it (length, mapping) is opened again at the next commit.
    if (s.journaldir == dir) closejournal();
    journal::Recovery r(dir);
    const journal::Found found = r.read();
    if (found == journal::Found::refused || (found == journal::Found::whole && !r.check())) refusejournal(r);
    if (found == journal::Found::whole) {
        s.sequence = r.entry().sequence;
        File plain;  // no mapping: recovery writes with pwrite
        const auto write = [&](int fd, uint32_t offset, const uint8_t *bytes, uint32_t size) {
            return putbytes(fd, plain, offset, bytes, size);
        };
        if (!r.apply(write, syncfile)) writefailed();
    }
    if (r.journalsize() > 0) {
        const int fd = r.journalfd();
        if (physicalhook) physicalhook({fd, 0, nullptr, 0});
        ++syscalls;
        if (ftruncate(fd, 0) != 0) writefailed();
        if (s.full) syncfile(fd);
    }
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
    if (fd < 0) stop(Fault::readerror);
    if (static_cast<size_t>(fd) >= s.files.size()) s.files.resize(static_cast<size_t>(fd) + 1);
    auto &f = s.files[static_cast<size_t>(fd)];
    if (!f) {
        f = std::make_unique<File>();
        f->setpath(pathoffd(fd));
        f->stamp = ++s.stamps;
    }
    if (f->size < 0) {
        if (!f->path.empty()) recoveronce(f->dir);
        struct stat st {};
        ++syscalls;
        if (fstat(fd, &st) != 0) stop(Fault::readerror);
        f->size = f->disksize = st.st_size;
        f->allocated = st.st_size;
        // Once the program ends its own units, the files are read and written
        // through a mapping. Before that each operation reads them afresh.
        if (s.units && !f->map && S_ISREG(st.st_mode)) mapfile(fd, *f);
        // Stores into a mapping must never meet a hole on a full disk: the
        // next commit allocates the whole file (its step 1).
        if (f->map) f->allocated = -1;
    }
    return *f;
}

// The bytes [pos, pos+size) of the file as its last commit left them: from
// the mapping, else by pread; zeros past its end.
void fetch(int fd, const File &f, int64_t pos, uint8_t *out, int size) {
    const int ondisk = static_cast<int>(std::clamp<int64_t>(f.disksize - pos, 0, size));
    if (f.map) {
        std::memcpy(out, f.map + pos, static_cast<size_t>(ondisk));
    } else if (ondisk > 0) {
        ssize_t got;
        do {
            ++syscalls;
            got = pread(fd, out, static_cast<size_t>(ondisk), static_cast<off_t>(pos));
        } while (got < 0 && errno == EINTR);
        if (got != ondisk) stop(Fault::readerror);
    }
    if (ondisk < size) std::memset(out + ondisk, 0, static_cast<size_t>(size - ondisk));
}

// A block of the pool for the unit; when the unit has used them all it is
// committed early.
Block *freeblock() {
    State &s = state();
    if (s.spare.empty()) {
        // The unit grew past the bound: it is committed now, or at the end of
        // the file operation in progress (a unit never ends inside one, so
        // that the blocks an operation holds stay its own until it ends).
        if (s.pool.size() >= s.capacity) {
            if (operationdepth > 0)
                s.overdue = true;
            else
                commit();
        }
        if (s.spare.empty()) {
            s.pool.push_back(std::make_unique<Block>());
            return s.pool.back().get();
        }
    }
    Block *b = s.spare.back();
    s.spare.pop_back();
    return b;
}

// Bytes [from, to) of the block as the file holds them.
void fetchpart(Block &b, const File &f, int from, int to) {
    fetch(b.fd, f, int64_t{b.number} * BLOCK + from, b.data + from, to - from);
}

// Makes the block filled: the bytes outside its ranges from the file.
void fill(Block &b, const File &f) {
    if (b.filled) return;
    int from = 0;
    for (int r = 0; r < b.ranges; ++r) {
        if (b.lo[r] > from) fetchpart(b, f, from, b.lo[r]);
        from = b.hi[r];
    }
    if (from < BLOCK) fetchpart(b, f, from, BLOCK);
    b.filled = true;
}

// How much of a block the caller needs as the file holds it.
enum class Need { nothing, ranges, filled };

// The unit's copy of block `number`: filled from the file's bytes when the
// caller needs them (Need::filled), else nothing is read: the caller
// overwrites it whole (Need::nothing), or writes a range (Need::ranges).
Block &dirtyblock(int fd, File &f, uint32_t number, Need need) {
    if (Block *b = f.find(number)) {
        if (need == Need::filled) fill(*b, f);
        return *b;
    }
    State &s = state();
    Block *b = freeblock();
    b->fd = fd;
    b->number = number;
    b->ranges = 0;
    b->filled = need != Need::ranges;
    if (need == Need::filled) fetch(fd, f, int64_t{number} * BLOCK, b->data, BLOCK);
    f.set(number, b);
    s.dirty.push_back(b);
    return *b;
}

// Marks [from, to) of the block changed (see Block::mark).
void mark(Block &b, const File &f, int from, int to) {
    b.mark(from, to, [&](int a, int z) { fetchpart(b, f, a, z); });
}

// Drops every cached length, mapping and block (nothing dirty may remain).
void dropall() {
    State &s = state();
    s.pool.clear();
    s.spare.clear();
    s.dirty.clear();
    s.files.clear();
}

void openjournal(const std::string &dir) {
    State &s = state();
    if (s.journal >= 0 && s.journaldir == dir) {
        if (s.units && !s.journalfile.map) mapfile(s.journal, s.journalfile);
        return;
    }
    closejournal();
    const std::string path = dir + "/" + JOURNAL;
    ++syscalls;
    // Never through a link, and only a regular file (O_NONBLOCK: a FIFO in
    // its place must not hold the program).
    s.journal = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    if (s.journal >= 0) {
        ++syscalls;
        if (fstat(s.journal, &st) != 0) writefailed();
    }
    if (s.journal < 0 || !S_ISREG(st.st_mode)) {
        const Fault fault = s.journal < 0 && errno != ELOOP ? Fault::cantcreate : Fault::journalnotregular;
        closejournal();
        stopcommit(fault, path.c_str());
    }
    s.journaldir = dir;
    s.journalfile.disksize = st.st_size;
    if (s.units) mapfile(s.journal, s.journalfile);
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
        // Nothing is stored into the journal's mapping after this.
        s.journalfile.unmap();
        s.journalfile.disksize = 0;
        ++syscalls;
        if (ftruncate(s.journal, 0) == 0 && s.full) fsync(s.journal);
    }
}

// Step 1 of a commit for one file: room on the disk for its new length and,
// for a mapped file, for every block below it.
void preallocate(int fd, File &f) {
    if (f.size <= f.allocated) return;
    const int64_t from = std::max<int64_t>(f.allocated, 0);
    const int64_t step = std::clamp<int64_t>(f.size / 8, GROWTHFLOOR, GROWTHCAP);
    const int64_t want = (f.size + step + GROWTHFLOOR - 1) / GROWTHFLOOR * GROWTHFLOOR;
    ++syscalls;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, want - from) == 0)
        f.allocated = want;
    else if (errno == ENOSPC || errno == EDQUOT)
        writefailed();
    else
        f.allocated = INT64_MAX;  // not supported here: writes may still fail
}

// Step 2: the entry holding every changed range of the unit, in order.
void writeentry(const std::vector<Block *> &blocks, const std::vector<int> &fds, const std::string &dir) {
    State &s = state();
    openjournal(dir);
    size_t namebytes = 0, ranges = 0, rangebytes = 0;
    for (int fd : fds) {
        const File &f = *s.files[static_cast<size_t>(fd)];
        // Recovery writes nothing but the directory's data files.
        if (!journal::datafilename(f.base)) stopcommit(Fault::notdatafile, f.path.c_str());
        namebytes += f.base.size();
    }
    for (const Block *b : blocks)
        for (int r = 0; r < b->ranges; ++r) ++ranges, rangebytes += static_cast<size_t>(b->hi[r] - b->lo[r]);
    const size_t length = journal::Encoder::length(namebytes, fds.size(), rangebytes, ranges);
    // The unit's memory bound keeps every entry below what recovery takes.
    if (length > journal::MAXENTRY) stopcommit(Fault::unittoolarge);
    std::vector<uint8_t> &e = s.entry;
    if (e.size() < length) e.resize(length);
    journal::Encoder entry(e.data(), length, ++s.sequence, static_cast<uint32_t>(fds.size()));
    for (int fd : fds) entry.name(s.files[static_cast<size_t>(fd)]->base);
    size_t file = 0;
    for (const Block *b : blocks) {
        while (fds[file] != b->fd) ++file;
        for (int r = 0; r < b->ranges; ++r)
            entry.range(static_cast<uint16_t>(file), b->number * BLOCK + b->lo[r], b->data + b->lo[r],
                        static_cast<uint32_t>(b->hi[r] - b->lo[r]));
    }
    entry.finish();
    if (!putbytes(s.journal, s.journalfile, 0, e.data(), length)) writefailed();
    if (s.full) syncfile(s.journal);
}

// Step 3: the changed bytes, each run of them that lies contiguous in a
// file in one write: a filled block's span from its first range to its
// last, or the ranges of one that is not.
void writeranges(const std::vector<Block *> &blocks) {
    State &s = state();
    std::vector<Segment> &segs = s.segments;
    segs.clear();
    for (const Block *b : blocks) {
        const int64_t base = int64_t{b->number} * BLOCK;
        if (b->filled) {
            segs.push_back({b->fd, base + b->spanlo(), b->data + b->spanlo(), b->spanhi() - b->spanlo()});
            continue;
        }
        for (int r = 0; r < b->ranges; ++r)
            segs.push_back({b->fd, base + b->lo[r], b->data + b->lo[r], b->hi[r] - b->lo[r]});
    }
    for (size_t i = 0; i < segs.size();) {
        size_t j = i + 1;
        while (j < segs.size() && segs[j].fd == segs[i].fd &&
               segs[j].pos == segs[j - 1].pos + segs[j - 1].size && j - i < IOV_MAX)
            ++j;
        iovec iov[IOV_MAX];
        for (size_t k = i; k < j; ++k)
            iov[k - i] = {const_cast<uint8_t *>(segs[k].bytes), static_cast<size_t>(segs[k].size)};
        if (!put(segs[i].fd, *s.files[static_cast<size_t>(segs[i].fd)], segs[i].pos, iov,
                 static_cast<int>(j - i))) {
            // A short write leaves the rest to recovery; the entry is whole.
            vnl::stopnow(Fault::writeerror);
        }
        i = j;
    }
}

// Steps 2 and 3 for the files of one directory.
void commitdir(const std::vector<Block *> &blocks, const std::vector<int> &fds, const std::string &dir) {
    writeentry(blocks, fds, dir);
    applying = 1;
    writeranges(blocks);
    applying = 0;
    if (state().full)
        for (int fd : fds) syncfile(fd);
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
    if (f.changed == 0) {
        fetch(fd, f, pos, out, avail);
        return avail;
    }
    for (int done = 0; done < avail;) {
        const int64_t at = pos + done;
        const auto number = static_cast<uint32_t>(at / BLOCK);
        const int off = static_cast<int>(at % BLOCK);
        const int n = std::min(avail - done, BLOCK - off);
        const Block *b = f.find(number);
        if (b && b->filled) {
            copy(out + done, b->data + off, static_cast<size_t>(n));
        } else {
            fetch(fd, f, at, out + done, n);
            // The unit's ranges over the file's bytes.
            for (int r = 0; b && r < b->ranges; ++r) {
                const int from = std::max<int>(b->lo[r], off), to = std::min<int>(b->hi[r], off + n);
                if (from < to)
                    copy(out + done + (from - off), b->data + from, static_cast<size_t>(to - from));
            }
        }
        done += n;
    }
    return avail;
}

const uint8_t *view(int fd, int64_t pos, int size) {
    const State &s = state();
    if (fd < 0 || static_cast<size_t>(fd) >= s.files.size() || !s.files[static_cast<size_t>(fd)])
        return nullptr;
    const File &f = *s.files[static_cast<size_t>(fd)];
    if (!f.map || pos < 0 || size <= 0 || pos + size > f.size) return nullptr;
    const auto number = static_cast<uint32_t>(pos / BLOCK);
    if ((pos + size - 1) / BLOCK != number) return nullptr;
    if (f.changed)
        if (Block *b = f.find(number)) {
            fill(*b, f);
            return b->data + pos % BLOCK;
        }
    return pos + size <= f.disksize ? f.map + pos : nullptr;
}

Mapped unchanged(int fd) {
    const State &s = state();
    if (fd < 0 || static_cast<size_t>(fd) >= s.files.size() || !s.files[static_cast<size_t>(fd)]) return {};
    const File &f = *s.files[static_cast<size_t>(fd)];
    if (!f.map || f.changed != 0 || f.size != f.disksize) return {};
    return {f.map, f.disksize};
}

void write(int fd, int64_t pos, const void *buffer, int size) {
    const Transfer transfer;
    File &f = fileof(fd);
    f.stamp = ++state().stamps;
    const auto *in = static_cast<const uint8_t *>(buffer);
    for (int done = 0; done < size;) {
        const int64_t at = pos + done;
        const auto number = static_cast<uint32_t>(at / BLOCK);
        const int off = static_cast<int>(at % BLOCK);
        const int n = std::min(size - done, BLOCK - off);
        // A write needs none of the file's bytes.
        Block &b = dirtyblock(fd, f, number, n == BLOCK ? Need::nothing : Need::ranges);
        copy(b.data + off, in + done, static_cast<size_t>(n));
        mark(b, f, off, off + n);
        done += n;
        // Per block: an early commit in the next one writes this one whole.
        f.size = std::max(f.size, at + n);
    }
}

uint8_t *modify(int fd, int64_t pos, int size) {
    File &f = fileof(fd);
    f.stamp = ++state().stamps;
    const auto number = static_cast<uint32_t>(pos / BLOCK);
    const int off = static_cast<int>(pos % BLOCK);
    if (pos < 0 || size <= 0 || off + size > BLOCK) stop(Fault::writeerror);
    Block &b = dirtyblock(fd, f, number, Need::filled);
    mark(b, f, off, off + size);
    f.size = std::max(f.size, pos + size);
    return b.data + off;
}

uint64_t version(int fd) {
    return fileof(fd).stamp;
}

int64_t length(int fd) {
    const Transfer transfer;
    return fileof(fd).size;
}

void commit() {
    State &s = state();
    s.overdue = false;
    if (s.dirty.empty()) return;
    const FileOperation operation;
    std::vector<Block *> &ranges = s.dirty;
    std::sort(ranges.begin(), ranges.end(), [](const Block *a, const Block *b) {
        return a->fd != b->fd ? a->fd < b->fd : a->number < b->number;
    });
    std::vector<int> &fds = s.changedfiles;
    fds.clear();
    for (const Block *b : ranges)
        if (fds.empty() || fds.back() != b->fd) fds.push_back(b->fd);
    for (int fd : fds) preallocate(fd, *s.files[static_cast<size_t>(fd)]);
    const std::string &dir = s.files[static_cast<size_t>(fds[0])]->dir;
    bool onedir = true;
    for (int fd : fds) onedir = onedir && s.files[static_cast<size_t>(fd)]->dir == dir;
    if (onedir) {
        commitdir(ranges, fds, dir);
    } else {
        // Files of several directories (never a program's): each directory
        // gets its own entry in its own journal, one after the other.
        std::vector<std::string> dirs;
        for (int fd : fds)
            if (std::find(dirs.begin(), dirs.end(), s.files[static_cast<size_t>(fd)]->dir) == dirs.end())
                dirs.push_back(s.files[static_cast<size_t>(fd)]->dir);
        for (const std::string &d : dirs) {
            std::vector<Block *> blocks;
            std::vector<int> here;
            for (Block *b : ranges)
                if (s.files[static_cast<size_t>(b->fd)]->dir == d) blocks.push_back(b);
            for (int fd : fds)
                if (s.files[static_cast<size_t>(fd)]->dir == d) here.push_back(fd);
            commitdir(blocks, here, d);
        }
    }
    for (Block *b : ranges) {
        s.files[static_cast<size_t>(b->fd)]->set(b->number, nullptr);
        b->fd = -1;
        s.spare.push_back(b);
    }
    ranges.clear();
}

void discard() {
    State &s = state();
    if (s.dirty.empty()) return;
    // The unit's blocks hold bytes the files never got: forget everything.
    dropall();
}

void faulted() {
    const State &s = state();
    // In step 3 the entry is whole and not yet applied: the next start
    // finishes the unit. Else it is the last unit's, applied: retired as at
    // any exit.
    if (applying || s.journal < 0) return;
    if (ftruncate(s.journal, 0) == 0 && s.full) fsync(s.journal);
}

void opened(int fd, const char *name) {
    State &s = state();
    start();
    if (fd < 0) return;
    if (static_cast<size_t>(fd) < s.files.size() && s.files[static_cast<size_t>(fd)]) bypassed(fd);
    if (static_cast<size_t>(fd) >= s.files.size()) s.files.resize(static_cast<size_t>(fd) + 1);
    auto f = std::make_unique<File>();
    f->setpath(absolute(name));
    f->stamp = ++s.stamps;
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
    // The mapping stays: it shows what the other write put in the file.
    s.files[static_cast<size_t>(fd)]->size = -1;
    s.files[static_cast<size_t>(fd)]->stamp = ++s.stamps;
}

void recover(const char *directory) {
    start();
    recoverdir(directory);
}

void checkwritable(const char *directory) {
    const std::string dir = directory, path = dir + "/" + JOURNAL;
    const auto refuse = [](const std::string &what, int err) {
        stop(Fault::cannotwrite, what.c_str(),
             err == EINVAL ? "it is not a regular file" : std::strerror(err));
    };
    // An actual creation in the directory: permissions, a read-only mount,
    // an ACL or a full inode table all show here.
    int probe = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/.vnlprobeXXXXXX";
        probe = mkostemp(name.data(), O_CLOEXEC);
        if (probe >= 0) ::unlink(name.c_str());
    }
    if (probe < 0) refuse("the data directory " + dir, errno);
    ::close(probe);
    // A missing journal is created at the first commit, as any file of the
    // directory can be now.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return;
    if (fd < 0) refuse("the journal " + path, errno == ELOOP ? EINVAL : errno);
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) refuse("the journal " + path, EINVAL);
}

void operationend() {
    State &s = state();
    if (!s.started || s.ending) return;
    if (s.units) {
        if (s.overdue) commit();
        return;
    }
    s.ending = true;
    commit();
    dropall();
    s.ending = false;
}

void keywait() {
    if (state().units) commit();
}

void programcommit() {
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

}  // namespace vnl::files::pager
