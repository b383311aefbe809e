// files_startup.cpp - opening and locking the data files, finishing a first
// start that was cut short, and the checks of the headers in misc.dat at
// start and at the first access of each file.
#include "files_startup.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_btree.h"
#include "files_guard.h"
#include "files_internal.h"
#include "files_liveset.h"

namespace vnl::files {
namespace {

struct Opened {
    int fd;
    std::string name;
    dev_t dev;
    ino_t ino;
    int indexfd = -1;  // the .idx that follows a .dat
    bool isindex = false;
    unsigned serial = 0;  // order of opening
    dev_t dirdev = 0;     // the working directory it was opened from
    ino_t dirino = 0;
};

std::vector<Opened> opened;
int pendingmisc = -1;     // misc.dat of a cut-short first start, emptied
unsigned opens = 0;       // files opened so far
unsigned miscopened = 0;  // value of `opens` when misc.dat was last opened

// Checked once per handle: bit 1 first access, bit 2 first keyed access.
constexpr int MAXHANDLES = 1024;
uint8_t checkedflags[MAXHANDLES];

// "cannot open misc.dat: permission denied"
[[noreturn]] void cannot(const char *verb, const char *name, int err) {
    stop(Fault::cannot, verb, name, std::strerror(err));
}

// An exclusive lock on the file itself, held by this process while the
// descriptor is open: it holds however the file is reached (hard links,
// symlinks, another mount of the same file system).
void lockfile(int fd, const char *name) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EACCES || errno == EAGAIN) stop(Fault::fileinuse, name);
        cannot("cannot lock", name, errno);
    }
}

void remember(int fd, const char *name) {
    struct stat st {};
    fstat(fd, &st);
    if (fd >= 0 && fd < MAXHANDLES) checkedflags[fd] = 0;
    for (auto it = opened.begin(); it != opened.end();) it = it->fd == fd ? opened.erase(it) : it + 1;
    Opened o{fd, name, st.st_dev, st.st_ino};
    o.serial = ++opens;
    if (stat(".", &st) == 0) o.dirdev = st.st_dev, o.dirino = st.st_ino;
    const size_t n = std::strlen(name);
    o.isindex = n > 4 && std::strcmp(name + n - 4, ".idx") == 0;
    if (o.isindex && !opened.empty() && !opened.back().isindex) opened.back().indexfd = fd;
    opened.push_back(o);
    live::attach(fd, name);
}

// The record files opened from the working directory since misc.dat was
// last opened, still open as they were opened (a process that opened the
// files of other directories before, as tests do, counts only these).
// Copies: opening misc.dat adds to `opened`, which may move its entries.
std::vector<Opened> recordfiles() {
    std::vector<Opened> files;
    struct stat here {};
    stat(".", &here);
    for (const Opened &o : opened) {
        struct stat st {};
        if (o.isindex || o.name == "misc.dat" || o.serial <= miscopened) continue;
        if (o.dirdev != here.st_dev || o.dirino != here.st_ino) continue;
        if (fstat(o.fd, &st) != 0 || st.st_dev != o.dev || st.st_ino != o.ino) continue;
        files.push_back(o);
    }
    return files;
}

int headerbytes(const Opened &o) {
    return o.indexfd >= 0 ? format::INDEXEDHEADERSIZE : format::HEADERSIZE;
}

bool allempty(const std::vector<Opened> &files) {
    for (const Opened &o : files) {
        if (filelength(o.fd) != 0) return false;
        if (o.indexfd >= 0 && filelength(o.indexfd) != 0) return false;
    }
    return true;
}

int32_t longat(int fd, int64_t pos) {
    int32_t v;
    readlong(fd, pos, v);
    return v;
}

// The checks of one record file's header that need no record size.
void checkheader(int miscfd, int32_t miscoff, const Opened &o) {
    uint8_t b[format::INDEXEDHEADERSIZE];
    readat(miscfd, miscoff, b, headerbytes(o));
    const int32_t freerec = getle32(b + format::HEADER_FREERECORD),
                  first = getle32(b + format::HEADER_FIRSTRECORD),
                  last = getle32(b + format::HEADER_LASTRECORD);
    const char *name = o.name.c_str();
    const int32_t length = filelength(o.fd);
    const struct {
        const char *what;
        int32_t pos;
    } positions[] = {{"free-record list head", freerec}, {"first record", first}, {"last record", last}};
    for (const auto &p : positions)
        if (p.pos != -1 && (p.pos < 0 || p.pos > length - 8))
            damaged(miscfd, "the %s of %s is %d, outside the file (%d bytes)", p.what, name, p.pos, length);
    if ((first == -1) != (last == -1))
        damaged(miscfd, "the record chain of %s has a first record %d and a last record %d", name, first,
                last);
    if (freerec != -1 && (freerec == first || freerec == last))
        damaged(miscfd, "the free-record list of %s starts at record %d, which is in the record chain", name,
                freerec);
    if (first != -1 && longat(o.fd, int64_t{first} + format::RECORD_PREV) != -1)
        damaged(o.fd, "record %d begins the record chain but has a previous record", first);
    if (last != -1 && longat(o.fd, int64_t{last} + format::RECORD_NEXT) != -1)
        damaged(o.fd, "record %d ends the record chain but has a next record", last);
    if (freerec != -1) {
        // A free record's neighbour in the chain no longer leads to it; a
        // record whose previous record leads to it is in the chain.
        const int32_t prev = longat(o.fd, int64_t{freerec} + format::RECORD_PREV);
        if (prev >= 0 && prev <= length - 8 && longat(o.fd, int64_t{prev} + format::RECORD_NEXT) == freerec)
            damaged(miscfd, "the free-record list of %s starts at record %d, which is in the record chain",
                    name, freerec);
    }
    if (o.indexfd < 0) return;
    const int32_t freepage = getle32(b + format::HEADER_FREEPAGE);
    const int32_t pages = filelength(o.indexfd);
    const char *index = filename(o.indexfd);
    if (pages % PAGESIZE != 0) damaged(o.indexfd, "%d bytes long, not a whole number of index pages", pages);
    if (freepage != -1 && (freepage <= 0 || freepage % PAGESIZE != 0 || freepage >= pages))
        damaged(miscfd, "the free-page list head of %s is %d, not a page of the file", index, freepage);
}

}  // namespace

const char *filename(int handle) {
    for (const Opened &o : opened)
        if (o.fd == handle) return o.name.c_str();
    return nullptr;
}

void damaged(int handle, const char *fmt, ...) {
    const char *name = filename(handle);
    char what[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(what, sizeof what, fmt, args);
    va_end(args);
    stop(Fault::damaged, name ? name : "?", what);
}

void offboundary(int handle, int64_t pos, int size) {
    damaged(handle, "position %lld is not on a record boundary (%d-byte records)",
            static_cast<long long>(pos), size);
}

namespace {

// A data file is a file of the directory itself, never reached through a
// symbolic link: the journal's recovery would refuse to write it.
[[noreturn]] void linked(const char *name) {
    struct stat st {};
    if (stat(name, &st) != 0 && errno == ENOENT) stop(Fault::linktomissing, name);
    stop(Fault::linkeddatafile, name);
}

}  // namespace

int opendatafile(const char *name) {
    int fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) linked(name);
    if (fd < 0 && errno != ENOENT) cannot("cannot open", name, errno);
    if (fd < 0) {
        // Never through a symlink: a link to a missing file would create it
        // in whatever folder it names.
        fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) stop(Fault::linktomissing, name);
    }
    if (fd < 0) stop(Fault::cantcreate, name);
    lockfile(fd, name);
    remember(fd, name);
    return fd;
}

void firstaccess(int handle, int size, int32_t miscoff) {
    if (handle < 0 || handle >= MAXHANDLES || (checkedflags[handle] & 1) || size <= 0) return;
    checkedflags[handle] |= 1;
    const int32_t length = filelength(handle);
    if (length % size != 0)
        damaged(handle, "%d bytes long, not a whole number of %d-byte records", length, size);
    const FileHeader h = readheader(miscoff);
    for (const int32_t pos : {h.freerecord, h.firstrecord, h.lastrecord})
        if (pos != -1 && (pos < 0 || pos % size != 0 || pos >= length))
            damaged(miscfile, "the header of %s names record %d, not a record of the file",
                    filename(handle) ? filename(handle) : "?", pos);
}

void firstkeyed(int handle, int indexhandle, int keylen, int size) {
    if (indexhandle < 0 || indexhandle >= MAXHANDLES || (checkedflags[indexhandle] & 2)) return;
    checkedflags[indexhandle] |= 2;
    uint8_t page[PAGESIZE];
    if (!readunlessend(indexhandle, 0, page, PAGESIZE)) return;
    const int m = Index::orderfor(keylen);
    const int count = format::pagecount(page);
    if (count < 0 || count >= m) damaged(indexhandle, "its pages do not hold %d-byte keys", keylen);
    if (count == 0) return;
    const int32_t rec = format::pagerecpos(page, m, 0);
    const int32_t length = filelength(handle);
    if (rec < 0 || rec % size != 0 || rec > length - size)
        damaged(indexhandle, "its first page names record %d, not a record of the data file", rec);
    uint8_t key[MAXPAGEKEY];
    readat(handle, int64_t{rec} + format::RECORD_KEY, key, keylen);
    if (format::comparekeys(key, format::pagekey(page, m, keylen, 0), static_cast<size_t>(keylen)) != 0)
        damaged(indexhandle, "it names record %d, which carries another key", rec);
}

int32_t maxsteps(int handle, int size) {
    return size > 0 ? filelength(handle) / size + 1 : INT32_MAX;
}

int openmiscfile(int flags, unsigned mode) {
    if ((flags & O_CREAT) != 0) {
        if (pendingmisc >= 0) {
            const int fd = pendingmisc;
            pendingmisc = -1;
            return fd;
        }
        const int fd = open("misc.dat", flags | O_NOFOLLOW | O_CLOEXEC, mode & 0666);
        if (fd < 0 && errno == ELOOP) linked("misc.dat");
        if (fd < 0) return -1;
        lockfile(fd, "misc.dat");
        remember(fd, "misc.dat");
        return fd;
    }
    const auto files = recordfiles();
    miscopened = opens;
    const int fd = open("misc.dat", flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) linked("misc.dat");
    if (fd < 0 && errno != ENOENT) cannot("cannot open", "misc.dat", errno);
    if (fd < 0) {
        if (!allempty(files)) stop(Fault::miscmissing);
        errno = ENOENT;
        return -1;
    }
    lockfile(fd, "misc.dat");
    remember(fd, "misc.dat");
    int32_t expected = 0;
    for (const Opened &o : files) expected += headerbytes(o);
    const int32_t length = filelength(fd);
    if (length < expected) {
        if (allempty(files)) {
            // The first start ended before misc.dat was whole and nothing
            // has been stored: it is built again from the start.
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
                cannot("cannot rebuild", "misc.dat", errno);
            pendingmisc = fd;
            errno = ENOENT;
            return -1;
        }
        damaged(fd, "%d bytes long; the headers of the program's files take %d", length, expected);
    }
    // Index lengths need no header offset: checked in every layout.
    for (const Opened &o : files) {
        if (o.indexfd < 0) continue;
        const int32_t pages = filelength(o.indexfd);
        if (pages % PAGESIZE != 0)
            damaged(o.indexfd, "%d bytes long, not a whole number of index pages", pages);
    }
    // Longer than the headers: the program has tables between them, and the
    // headers are checked at the first access of each file instead.
    if (length == expected) {
        int32_t off = 0;
        for (const Opened &o : files) {
            checkheader(fd, off, o);
            off += headerbytes(o);
        }
    }
    return fd;
}

}  // namespace vnl::files
