// files_records.cpp - positioned I/O, misc.dat headers, the record chain and
// the parent/child chains of the files module. The layouts of the records,
// the link and chain blocks and the misc.dat headers are those of
// files_format.h.
//
// Every access is a transfer of an exact size at an absolute position
// through the page cache and journal of files_pager.cpp.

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
    uint8_t b[format::HEADERSIZE];
    readat(miscfile, miscoff, b, format::HEADERSIZE);
    return {getle32(b + format::HEADER_FREERECORD), getle32(b + format::HEADER_FIRSTRECORD),
            getle32(b + format::HEADER_LASTRECORD)};
}

void writeheader(int32_t miscoff, const FileHeader &h) {
    uint8_t b[format::HEADERSIZE];
    putle32(b + format::HEADER_FREERECORD, h.freerecord);
    putle32(b + format::HEADER_FIRSTRECORD, h.firstrecord);
    putle32(b + format::HEADER_LASTRECORD, h.lastrecord);
    writeat(miscfile, miscoff, b, format::HEADERSIZE);
}

int32_t takeposition(int handle, FileHeader &h) {
    if (h.freerecord == -1) return filelength(handle);
    const int32_t pos = h.freerecord;
    readlong(handle, pos, h.freerecord);
    return pos;
}

void appendrecord(int handle, int32_t pos, uint8_t *record, int size, int32_t miscoff, FileHeader &h) {
    FILES_CHECK(size >= format::RECORD_CHAIN);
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
        storelong(record + format::RECORD_PREV, h.lastrecord);
        writelong(handle, int64_t{h.lastrecord} + format::RECORD_NEXT, pos);
        h.lastrecord = pos;
    }
    writeat(handle, pos, record, size);
    writeheader(miscoff, h);
    live::added(handle, pos);
}

bool unchainrecord(int handle, int32_t pos, const uint8_t *record, int32_t miscoff) {
    // A record position of -1 (no current record) fails before anything is
    // written, so the neighbours named by a stale buffer stay intact.
    if (pos < 0) norecord(handle);
    FileHeader h = readheader(miscoff);
    // Already the head of the free list, or known free: deleted before,
    // nothing to undo (its links are those of the free list now).
    if (h.freerecord == pos || live::isfree(handle, pos)) return false;
    const int32_t next = loadlong(record + format::RECORD_NEXT);
    const int32_t prev = loadlong(record + format::RECORD_PREV);
    if (next >= 0) writelong(handle, int64_t{next} + format::RECORD_PREV, prev);
    if (prev >= 0) writelong(handle, int64_t{prev} + format::RECORD_NEXT, next);
    if (h.firstrecord == pos) h.firstrecord = next;
    if (h.lastrecord == pos) h.lastrecord = prev;
    writelong(handle, int64_t{pos} + format::RECORD_NEXT, h.freerecord);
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
    int32_t ptr() const { return loadlong(static_cast<char *>(at) + format::LINK_PARENT); }
    int32_t next() const { return loadlong(static_cast<char *>(at) + format::LINK_NEXT); }
    int32_t prev() const { return loadlong(static_cast<char *>(at) + format::LINK_PREV); }
    void set(int32_t p, int32_t n, int32_t v) const {
        storelong(static_cast<char *>(at) + format::LINK_PARENT, p);
        storelong(static_cast<char *>(at) + format::LINK_NEXT, n);
        storelong(static_cast<char *>(at) + format::LINK_PREV, v);
    }
};

// Takes a child out of the sibling chain whose first/last live in `first` and
// `last`; writes the neighbours' link members on disk.
void detach(int childhandle, int32_t child, const ChildLinks &c, int childoff, int32_t &first,
            int32_t &last) {
    if (first == child)
        first = c.next();
    else if (c.prev() >= 0)
        writelong(childhandle, int64_t{c.prev()} + childoff + format::LINK_NEXT, c.next());
    if (last == child)
        last = c.prev();
    else if (c.next() >= 0)
        writelong(childhandle, int64_t{c.next()} + childoff + format::LINK_PREV, c.prev());
    c.set(-1, -1, -1);
}

// The parent's first/last go to disk with the chain change itself (the same
// bytes the caller's later write of the parent stores), so that a unit of
// change ending before that write still leaves whole chains.
void writechainblock(int parenthandle, int32_t parentpos, const void *parentfirst, int parentoff) {
    if (parentpos >= 0)
        writeat(parenthandle, int64_t{parentpos} + parentoff, parentfirst, format::CHILDRENSIZE);
}

// Likewise the child's own link block (parent, next, previous sibling): a
// key wait between the link and the child's write must not leave a chain
// that reaches a record still naming no parent.
void writelinkblock(int childhandle, int32_t childpos, const ChildLinks &c, int childoff) {
    if (childpos >= 0) writeat(childhandle, int64_t{childpos} + childoff, c.at, format::LINKSIZE);
}

}  // namespace

void checkboundary(int handle, int64_t pos, int size) {
    // Record positions of a data file are whole records from its start.
    if (handle != miscfile && size > 0 && pos >= 0 && pos % size != 0) offboundary(handle, pos, size);
}

void readrecord(int handle, int32_t pos, void *record, int size) {
    if (handle != miscfile && pos < 0) norecord(handle);
    checkboundary(handle, pos, size);
    // A position past the end, or of a freed record that a stale position
    // names (it would be written or linked back as if it were live), is no
    // record of the file.
    if (handle != miscfile && size > 0 &&
        (int64_t{pos} + size > filelength(handle) || live::isfree(handle, pos)))
        freerecord(handle, pos);
    readat(handle, pos, record, size);
}

void writerecord(int handle, int32_t pos, const void *record, int size) {
    if (handle != miscfile && pos < 0) norecord(handle);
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
    if (childpos < 0) norecord(childhandle);
    if (parentpos < 0) norecord(parenthandle);
    const ChildLinks c{links};
    char *block = static_cast<char *>(chainblock);
    int32_t first = loadlong(block + format::CHILDREN_FIRST);
    int32_t last = loadlong(block + format::CHILDREN_LAST);
    if (c.ptr() >= 0) {
        if (c.ptr() == parentpos) return;  // already a child of this parent
        // Attached elsewhere: take it out of that parent's chain first, so that
        // no chain ever holds a record twice.
        uint8_t old[format::CHILDRENSIZE];
        const int64_t oldparent = int64_t{c.ptr()} + parentoff;
        readat(parenthandle, oldparent, old, format::CHILDRENSIZE);
        int32_t oldfirst = format::childrenfirst(old), oldlast = format::childrenlast(old);
        detach(childhandle, childpos, c, childoff, oldfirst, oldlast);
        format::setchildrenfirst(old, oldfirst);
        format::setchildrenlast(old, oldlast);
        writeat(parenthandle, oldparent, old, format::CHILDRENSIZE);
    }
    const int32_t prev = last;
    if (last == -1) {
        first = last = childpos;
    } else {
        writelong(childhandle, int64_t{last} + childoff + format::LINK_NEXT, childpos);
        last = childpos;
    }
    c.set(parentpos, c.next(), prev);
    writelinkblock(childhandle, childpos, c, childoff);
    storelong(block + format::CHILDREN_FIRST, first);
    storelong(block + format::CHILDREN_LAST, last);
    writechainblock(parenthandle, parentpos, block, parentoff);
}

void unlinkchild(const Chain &chain, int32_t childpos, void *links, int32_t parentpos, void *chainblock) {
    if (childpos < 0) norecord(chain.child.handle);
    if (parentpos < 0) norecord(chain.parentfile);
    const ChildLinks c{links};
    // A child that is not in this parent's chain has nothing to unlink.
    if (c.ptr() < 0 || c.ptr() != parentpos) return;
    char *block = static_cast<char *>(chainblock);
    int32_t first = loadlong(block + format::CHILDREN_FIRST);
    int32_t last = loadlong(block + format::CHILDREN_LAST);
    detach(chain.child.handle, childpos, c, chain.linkoffset, first, last);
    writelinkblock(chain.child.handle, childpos, c, chain.linkoffset);
    storelong(block + format::CHILDREN_FIRST, first);
    storelong(block + format::CHILDREN_LAST, last);
    writechainblock(chain.parentfile, parentpos, block, chain.chainoffset);
}

namespace {

// One sibling link (format::LINK_NEXT or LINK_PREV) of a stored child record.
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
    const int32_t oldfirst = loadlong(block + format::CHILDREN_FIRST),
                  oldlast = loadlong(block + format::CHILDREN_LAST);
    // The new record carries its place in the chain when it is first stored.
    ChildLinks{static_cast<char *>(child) + chain.linkoffset}.set(parentpos, after, before);
    const int32_t pos = createrecord(chain.child, child);
    if (before == -1)
        storelong(block + format::CHILDREN_FIRST, pos);
    else
        setsibling(chain, before, format::LINK_NEXT, pos);
    if (after == -1)
        storelong(block + format::CHILDREN_LAST, pos);
    else
        setsibling(chain, after, format::LINK_PREV, pos);
    // The parent record is stored when its first or last child changed: the
    // chain is then whole at every key wait.
    if (loadlong(block + format::CHILDREN_FIRST) != oldfirst ||
        loadlong(block + format::CHILDREN_LAST) != oldlast)
        writerecord(chain.parentfile, parentpos, parentrecord, chain.parentsize);
    return pos;
}

}  // namespace vnl::files

extern "C" {

int vnl_memicmp(const void *a, const void *b, size_t n) {
    return vnl::format::comparekeys(a, b, n);
}

}  // extern "C"
