/*
 * Reads and writes raw file bytes for the files tests and checks the structures in them. A Store
 * fills misc.dat with blank headers before it opens data files, and its reads go back to disk by
 * path, so changes still pending in a unit do not show. The chain and index walks take the Store's
 * directory and turn each reported problem into a test failure.
 */
#include "files_test_support.h"
#include "files_format.h"

#include "files_check.h"
#include "read_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace filestest {

Bytes slurp(const std::string &path) {
    return vnl::test::readbytes(path);
}

void spit(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

int32_t le32(const Bytes &b, size_t off) {
    if (off + 4 > b.size()) {
        ADD_FAILURE() << "read of 4 bytes at " << off << " past the end (" << b.size() << ")";
        return -2;
    }
    // Widening before the shift keeps a top byte of 0x80 or more from overflowing int; FF FF FF FF
    // gives -1.
    return static_cast<int32_t>(uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
                                uint32_t{b[off + 3]} << 24);
}

int16_t le16(const Bytes &b, size_t off) {
    return static_cast<int16_t>(b.at(off) | b.at(off + 1) << 8);
}

void putle32(Bytes &b, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

bool mountsmall(const std::string &dir, size_t bytes) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Without this, a shared root would pass the tmpfs mount on to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes);
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool canmountsmall() {
    const TempDir dir;
    const pid_t pid = fork();
    // _exit skips the destructor of dir, which the parent still owns; the mount ends with the
    // child's namespace.
    if (pid == 0) _exit(mountsmall(dir.file(""), 64 * 1024) ? 0 : 1);
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Store::Store(const std::vector<int> &headers) {
    miscfile = ::open(dir_.file("misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
    if (miscfile < 0) throw std::runtime_error("cannot create misc.dat");
    fds_.push_back(miscfile);
    for (int h : headers) (h == 16 ? mblank4 : mblank3)();
}

// The body runs before dir_ is destroyed, so the files are closed before their directory is
// removed.
Store::~Store() {
    for (int fd : fds_) ::close(fd);
    miscfile = -1;
}

int Store::open(const std::string &name) {
    const int fd = opencreate(dir_.file(name).c_str());
    fds_.push_back(fd);
    return fd;
}

// Field 3 exists only in a 16-byte header. With miscoff 12, field 2 is read at byte 20.
int32_t Store::header(int32_t miscoff, int field) const {
    return le32(bytes("misc.dat"), static_cast<size_t>(miscoff + 4 * field));
}

namespace {

std::string stem(const std::string &file) {
    return file.substr(0, file.rfind('.'));
}

// Every problem the library walk found fails the test.
void failon(const vnl::files::Walk &w) {
    // ADD_FAILURE lets the test go on, so one run lists every problem.
    for (const vnl::files::Problem &p : w.problems()) ADD_FAILURE() << vnl::files::describe(p);
}

}  // namespace

Chain walkchain(const Store &s, const std::string &dat, int32_t miscoff, int recsize) {
    vnl::files::Walk w(s.directory());
    const vnl::files::ChainContents c = w.chain({stem(dat), recsize, miscoff});
    failon(w);
    return {c.records, c.freelist};
}

std::string fold(std::string s) {
    for (char &ch : s) ch = static_cast<char>(vnl::format::foldkeybyte(static_cast<uint8_t>(ch)));
    return s;
}

IndexContents walkindex(const Store &s, const std::string &idx, int32_t miscoff, int keylen) {
    vnl::files::Walk w(s.directory());
    // Keys start at byte 8, so a 20-byte key ends at 28.
    vnl::files::IndexContents c = w.index({stem(idx), 8 + keylen, miscoff, 8, keylen});
    failon(w);
    return {std::move(c.entries), c.height, c.pages, std::move(c.freepages)};
}

}  // namespace filestest
