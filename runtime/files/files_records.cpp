// files_records.cpp - positioned I/O, misc.dat headers, the record chain and
// the parent/child chains of the files module.
//
// Data file <file>.dat: records of the program's record type back to back,
// no file header; position 0 is the first record ever created. Every record
// of a file that is not a table starts with:
//
//   offset size meaning
//   0      4    next: next record of the chain (-1 = last); for a free
//                record the next record of the free-record list
//   4      4    prev: previous record of the chain (-1 = first); kept as it
//                was when the record is freed
//   8      ...  key field (indexed files), link blocks, declared fields
//
// Link block of a child, one per parent (at the offset the caller passes):
//   +0 4 <parent>ptr   +4 4 <parent>next   +8 4 <parent>prev
// Chain block of a parent, one per child file:
//   +0 4 <child>first  +4 4 <child>last
//
// misc.dat: one area per declared file, at the program's <file>miscoff.
// File header (12 bytes unindexed, 16 bytes indexed; blank = all 0xFF):
//   offset size meaning
//   0      4    freerecord: head of the free-record list (-1 = empty)
//   4      4    firstrecord: oldest record of the chain (-1 = no records)
//   8      4    lastrecord: newest record of the chain (-1 = no records)
//   12     4    freepage: head of the free-page list of <file>.idx
//                (indexed files only; see files_btree.cpp)
// A table's area is its records back to back, without a header.
//
// All values are little-endian signed 32-bit. Every access is a transfer of
// an exact size at an absolute position through the page cache and journal
// of files_pager.cpp.

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_guard.h"
#include "files_internal.h"
#include "files_liveset.h"
#include "files_pager.h"
#include "files_startup.h"

static_assert(std::endian::native == std::endian::little, "record buffers are raw little-endian disk images");

extern "C" {
int miscfile = -1;
}

namespace vnl::files {

uint64_t iocalls = 0;
void (*iotrace)(IoKind, int, int64_t, int) = nullptr;

namespace {

constexpr int headersize = 12;

bool validposition(int64_t pos) {
    return pos >= 0 && pos <= INT32_MAX;
}

// Record positions held in caller buffers may lie at any even offset.
int32_t loadlong(const void *p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storelong(void *p, int32_t v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

void assertfail(const char *expr, unsigned line, const char *file) {
    stop(Fault::assertion, expr, std::to_string(line).c_str(), file);
}

namespace {

// What every transfer does first: a position outside 0..2^31-1 or a
// negative size is the read or write error; then it is traced and counted.
void begin(IoKind kind, int handle, int64_t pos, int size) {
    if (!validposition(pos) || size < 0) stop(kind == IoKind::read ? Fault::readerror : Fault::writeerror);
    if (iotrace) iotrace(kind, handle, pos, size);
    ++iocalls;
}

ssize_t preadonce(int handle, int64_t pos, void *buffer, int size) {
    begin(IoKind::read, handle, pos, size);
    return pager::read(handle, pos, buffer, size);
}

}  // namespace

void readat(int handle, int64_t pos, void *buffer, int size) {
    if (preadonce(handle, pos, buffer, size) != size) stop(Fault::readerror);
}

bool readunlessend(int handle, int64_t pos, void *buffer, int size) {
    const ssize_t got = preadonce(handle, pos, buffer, size);
    if (got == 0 && size > 0) return false;
    if (got != size) stop(Fault::readerror);
    return true;
}

const uint8_t *viewunlessend(int handle, int64_t pos, uint8_t *buffer, int size) {
    begin(IoKind::read, handle, pos, size);
    if (const uint8_t *shown = pager::view(handle, pos, size)) return shown;
    const int got = pager::read(handle, pos, buffer, size);
    if (got == 0 && size > 0) return nullptr;
    if (got != size) stop(Fault::readerror);
    return buffer;
}

const uint8_t *view(int handle, int64_t pos, uint8_t *buffer, int size) {
    const uint8_t *p = viewunlessend(handle, pos, buffer, size);
    if (!p) stop(Fault::readerror);
    return p;
}

void writeat(int handle, int64_t pos, const void *buffer, int size) {
    begin(IoKind::write, handle, pos, size);
    pager::write(handle, pos, buffer, size);
}

uint8_t *modifyat(int handle, int64_t pos, int size) {
    begin(IoKind::write, handle, pos, size);
    return pager::modify(handle, pos, size);  // an empty range is a write error there
}

void readlong(int handle, int64_t pos, int32_t &value) {
    uint8_t b[4];
    readat(handle, pos, b, 4);
    value = getle32(b);
}

void writelong(int handle, int64_t pos, int32_t value) {
    uint8_t b[4];
    putle32(b, value);
    writeat(handle, pos, b, 4);
}

int32_t filelength(int handle) {
    if (iotrace) iotrace(IoKind::length, handle, 0, 0);
    ++iocalls;
    const int64_t size = pager::length(handle);
    // A file past 2 GiB has no 32-bit position for a new record or page.
    if (size > INT32_MAX) stop(Fault::writeerror);
    return static_cast<int32_t>(size);
}

FileHeader readheader(int32_t miscoff) {
    uint8_t b[headersize];
    readat(miscfile, miscoff, b, headersize);
    return {getle32(b), getle32(b + 4), getle32(b + 8)};
}

void writeheader(int32_t miscoff, const FileHeader &h) {
    uint8_t b[headersize];
    putle32(b, h.freerecord);
    putle32(b + 4, h.firstrecord);
    putle32(b + 8, h.lastrecord);
    writeat(miscfile, miscoff, b, headersize);
}

int32_t takeposition(int handle, FileHeader &h) {
    if (h.freerecord == -1) return filelength(handle);
    const int32_t pos = h.freerecord;
    readlong(handle, pos, h.freerecord);
    return pos;
}

void appendrecord(int handle, int32_t pos, uint8_t *record, int size, int32_t miscoff, FileHeader &h) {
    FILES_CHECK(size >= 8);
    // Comparisons on the values in hand: a damaged free list or chain end
    // stops here, before the new record overwrites a live one.
    if (pos % size != 0 || (h.freerecord != -1 && (h.freerecord < 0 || h.freerecord % size != 0)))
        damaged(handle, "its free-record list names position %d, not a record boundary",
                pos % size != 0 ? pos : h.freerecord);
    if (pos == h.lastrecord || pos == h.firstrecord || pos == h.freerecord || live::islive(handle, pos))
        damaged(handle, "its free-record list names record %d, which is in use", pos);
    if (h.lastrecord != -1 && (h.lastrecord < 0 || h.lastrecord % size != 0))
        damaged(handle, "its last record %d is not on a record boundary", h.lastrecord);
    if (h.lastrecord == -1) {
        h.firstrecord = h.lastrecord = pos;
    } else {
        storelong(record + 4, h.lastrecord);
        writelong(handle, h.lastrecord, pos);
        h.lastrecord = pos;
    }
    writeat(handle, pos, record, size);
    writeheader(miscoff, h);
    live::added(handle, pos);
}

bool unchainrecord(int handle, int32_t pos, const uint8_t *record, int32_t miscoff) {
    // A record position of -1 (no current record) fails before anything is
    // written, so the neighbours named by a stale buffer stay intact.
    if (pos < 0) stop(Fault::writeerror);
    FileHeader h = readheader(miscoff);
    // Already the head of the free list, or known free: deleted before,
    // nothing to undo (its links are those of the free list now).
    if (h.freerecord == pos || live::isfree(handle, pos)) return false;
    const int32_t next = loadlong(record);
    const int32_t prev = loadlong(record + 4);
    if (next >= 0) writelong(handle, int64_t{next} + 4, prev);
    if (prev >= 0) writelong(handle, prev, next);
    if (h.firstrecord == pos) h.firstrecord = next;
    if (h.lastrecord == pos) h.lastrecord = prev;
    writelong(handle, pos, h.freerecord);
    h.freerecord = pos;
    writeheader(miscoff, h);
    live::removed(handle, pos);
    return true;
}

namespace {

// Link block of a child record: position of the parent, next and previous
// sibling. Chain block of a parent: first and last child.
struct ChildLinks {
    void *at;
    int32_t ptr() const { return loadlong(at); }
    int32_t next() const { return loadlong(static_cast<char *>(at) + 4); }
    int32_t prev() const { return loadlong(static_cast<char *>(at) + 8); }
    void set(int32_t p, int32_t n, int32_t v) const {
        storelong(at, p);
        storelong(static_cast<char *>(at) + 4, n);
        storelong(static_cast<char *>(at) + 8, v);
    }
};

// Takes a child out of the sibling chain whose first/last live in `first` and
// `last`; writes the neighbours' link members on disk.
void detach(int childhandle, int32_t child, const ChildLinks &c, int childoff, int32_t &first,
            int32_t &last) {
    if (first == child)
        first = c.next();
    else if (c.prev() >= 0)
        writelong(childhandle, int64_t{c.prev()} + childoff + 4, c.next());
    if (last == child)
        last = c.prev();
    else if (c.next() >= 0)
        writelong(childhandle, int64_t{c.next()} + childoff + 8, c.prev());
    c.set(-1, -1, -1);
}

// The parent's first/last go to disk with the chain change itself (the same
// bytes the caller's later write of the parent stores), so that a unit of
// change ending before that write still leaves whole chains.
void writechainblock(int parenthandle, int32_t parentpos, const void *parentfirst, int parentoff) {
    if (parentpos >= 0) writeat(parenthandle, int64_t{parentpos} + parentoff, parentfirst, 8);
}

// Likewise the child's own link block (parent, next, previous sibling): a
// key wait between the link and the child's write must not leave a chain
// that reaches a record still naming no parent.
void writelinkblock(int childhandle, int32_t childpos, const ChildLinks &c, int childoff) {
    if (childpos >= 0) writeat(childhandle, int64_t{childpos} + childoff, c.at, 12);
}

}  // namespace

void checkboundary(int handle, int64_t pos, int size) {
    // Record positions of a data file are whole records from its start.
    if (handle != miscfile && size > 0 && pos >= 0 && pos % size != 0) offboundary(handle, pos, size);
}

void readrecord(int handle, int32_t pos, void *record, int size) {
    checkboundary(handle, pos, size);
    readat(handle, pos, record, size);
}

void writerecord(int handle, int32_t pos, const void *record, int size) {
    checkboundary(handle, pos, size);
    writeat(handle, pos, record, size);
}

void appendmisc(const void *bytes, int size) {
    if (size < 0) stop(Fault::miscwrite);
    pager::bypassed(miscfile);
    ssize_t put;
    do {
        ++iocalls;
        put = write(miscfile, bytes, static_cast<size_t>(size));
    } while (put < 0 && errno == EINTR);
    if (put != size) stop(Fault::miscwrite);
    pager::bypassed(miscfile);
}

int32_t createrecord(const RecordFile &file, void *record) {
    firstaccess(file.handle, file.size, file.miscoff);
    FileHeader h = readheader(file.miscoff);
    const int32_t pos = takeposition(file.handle, h);
    appendrecord(file.handle, pos, static_cast<uint8_t *>(record), file.size, file.miscoff, h);
    return pos;
}

void linkchild(const Chain &chain, int32_t childpos, void *links, int32_t parentpos, void *chainblock) {
    const int childhandle = chain.child.handle, childoff = chain.linkoffset;
    const int parenthandle = chain.parentfile, parentoff = chain.chainoffset;
    const ChildLinks c{links};
    char *block = static_cast<char *>(chainblock);
    int32_t first = loadlong(block);
    int32_t last = loadlong(block + 4);
    if (c.ptr() >= 0) {
        if (c.ptr() == parentpos) return;  // already a child of this parent
        // Attached elsewhere: take it out of that parent's chain first, so that
        // no chain ever holds a record twice.
        uint8_t old[8];
        const int64_t oldparent = int64_t{c.ptr()} + parentoff;
        readat(parenthandle, oldparent, old, 8);
        int32_t oldfirst = getle32(old), oldlast = getle32(old + 4);
        detach(childhandle, childpos, c, childoff, oldfirst, oldlast);
        putle32(old, oldfirst);
        putle32(old + 4, oldlast);
        writeat(parenthandle, oldparent, old, 8);
    }
    const int32_t prev = last;
    if (last == -1) {
        first = last = childpos;
    } else {
        writelong(childhandle, int64_t{last} + childoff + 4, childpos);
        last = childpos;
    }
    c.set(parentpos, c.next(), prev);
    writelinkblock(childhandle, childpos, c, childoff);
    storelong(block, first);
    storelong(block + 4, last);
    writechainblock(parenthandle, parentpos, block, parentoff);
}

void unlinkchild(const Chain &chain, int32_t childpos, void *links, int32_t parentpos, void *chainblock) {
    const ChildLinks c{links};
    // A child that is not in this parent's chain has nothing to unlink.
    if (c.ptr() < 0 || c.ptr() != parentpos) return;
    char *block = static_cast<char *>(chainblock);
    int32_t first = loadlong(block);
    int32_t last = loadlong(block + 4);
    detach(chain.child.handle, childpos, c, chain.linkoffset, first, last);
    writelinkblock(chain.child.handle, childpos, c, chain.linkoffset);
    storelong(block, first);
    storelong(block + 4, last);
    writechainblock(chain.parentfile, parentpos, block, chain.chainoffset);
}

namespace {

// One sibling link (member 4: next, 8: previous) of a stored child record.
// The record must lie on a boundary of the child file; the link itself may
// stand at any offset inside it.
void setsibling(const Chain &chain, int32_t record, int member, int32_t value) {
    checkboundary(chain.child.handle, record, chain.child.size);
    writelong(chain.child.handle, int64_t{record} + chain.linkoffset + member, value);
}

}  // namespace

int32_t insertchild(const Chain &chain, int32_t parentpos, void *parentrecord, void *child, int32_t before,
                    int32_t after) {
    char *block = static_cast<char *>(parentrecord) + chain.chainoffset;
    const int32_t oldfirst = loadlong(block), oldlast = loadlong(block + 4);
    // The new record carries its place in the chain when it is first stored.
    ChildLinks{static_cast<char *>(child) + chain.linkoffset}.set(parentpos, after, before);
    const int32_t pos = createrecord(chain.child, child);
    if (before == -1)
        storelong(block, pos);
    else
        setsibling(chain, before, 4, pos);
    if (after == -1)
        storelong(block + 4, pos);
    else
        setsibling(chain, after, 8, pos);
    // The parent record is stored when its first or last child changed: the
    // chain is then whole at every key wait.
    if (loadlong(block) != oldfirst || loadlong(block + 4) != oldlast)
        writerecord(chain.parentfile, parentpos, parentrecord, chain.parentsize);
    return pos;
}

}  // namespace vnl::files

extern "C" {

int vnl_memicmp(const void *a, const void *b, size_t n) {
    // Byte values with A-Z folded to a-z.
    static constexpr auto folded = [] {
        std::array<uint8_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<size_t>(c)] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        return t;
    }();
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    size_t i = 0;
    while (i < n) {
        // Equal 8-byte words are skipped whole; the first byte that differs
        // is compared folded.
        if (i + 8 <= n) {
            uint64_t x, y;
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x == y) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(x ^ y) / 8);
        } else if (p[i] == q[i]) {
            ++i;
            continue;
        }
        const int d = folded[p[i]] - folded[q[i]];
        if (d != 0) return d;
        ++i;
    }
    return 0;
}

}  // extern "C"
