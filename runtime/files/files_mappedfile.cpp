// files_mappedfile.cpp - a file's bytes for reading only (see
// files_mappedfile.h).
//
// A mapped file that another process shortens while it is mapped raises
// SIGBUS at the first access past the new end, and so does a read error of
// the disk under a mapped page. A program walks its files at start while it
// holds the directory lock, and no program shortens a data file, so only
// something outside the programs can do it; vnldata check takes no lock and
// may run beside a program, which only ever lengthens files. Either way the
// walk has written nothing: its callers hold a BusExit, which ends the process
// with a message of their own.
#include "files_mappedfile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vnl::files {

namespace {

// The message and status of the innermost BusExit.
volatile sig_atomic_t busfd = -1;
const char *volatile busmessage = nullptr;
volatile sig_atomic_t busstatus = 1;

extern "C" void onbus(int) {
    const char *m = busmessage;
    if (m && busfd >= 0) {
        size_t n = 0;
        while (m[n]) ++n;
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(busfd, m + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
    _exit(busstatus);
}

// Reads the whole of fd (st_size bytes) with plain reads.
bool readwhole(int fd, size_t size, std::string &out, std::string &why) {
    out.resize(size);
    size_t done = 0;
    errno = 0;
    while (done < out.size()) {
        const ssize_t got = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            why = std::string("cannot be read: ") + (errno ? std::strerror(errno) : "short read");
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

MappedFile::MappedFile(MappedFile &&other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      copy_(std::move(other.copy_)) {}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept {
    if (this != &other) {
        release();
        map_ = std::exchange(other.map_, nullptr);
        length_ = std::exchange(other.length_, 0);
        copy_ = std::move(other.copy_);
    }
    return *this;
}

MappedFile::~MappedFile() {
    release();
}

void MappedFile::release() {
    if (map_) munmap(map_, length_);
    map_ = nullptr;
    length_ = 0;
    copy_.clear();
}

bool MappedFile::open(const std::string &path, std::string &why, bool &missing) {
    release();
    // Non-blocking: a FIFO in place of a data file must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    missing = fd < 0 && errno == ENOENT;
    if (fd < 0) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = std::string("cannot be read: ") + std::strerror(errno);
    const auto size = ok ? static_cast<size_t>(st.st_size) : 0;
    if (ok && S_ISREG(st.st_mode) && size > 0) {
        void *m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            map_ = m;
            length_ = size;
        }
    }
    // Not a regular file (its length says nothing), or no mapping: read.
    if (ok && !map_ && size > 0) ok = readwhole(fd, size, copy_, why);
    if (!ok) copy_.clear();
    ::close(fd);
    return ok;
}

void MappedFile::letgo() const {
    if (map_) madvise(map_, length_, MADV_DONTNEED);
}

std::string_view MappedFile::bytes() const {
    if (map_) return {static_cast<const char *>(map_), length_};
    return copy_;
}

BusExit::BusExit(int fd, const char *message, int status)
    : oldfd_(busfd), oldmessage_(busmessage), oldstatus_(busstatus) {
    busfd = fd;
    busmessage = message;
    busstatus = status;
    struct sigaction sa {};
    sa.sa_handler = onbus;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &old_);
}

BusExit::~BusExit() {
    sigaction(SIGBUS, &old_, nullptr);
    busfd = oldfd_;
    busmessage = oldmessage_;
    busstatus = oldstatus_;
}

}  // namespace vnl::files
