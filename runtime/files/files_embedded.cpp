// files_embedded.cpp - the embedded files: the data module's implementation
// of Backend (files_backend.h) over the files of the working directory. The
// pager (files_pager.cpp) holds the unit of change and its journal; the
// record chains are in files_records.cpp, the keyed operations in
// files_keyed.cpp over the B-tree of files_btree.cpp, the opening and the
// start-up checks in files_startup.cpp and files_startwalk.cpp.
//
// Every operation holds a FileOperation, so that no signal cuts it in half;
// the pager ends the unit of a single operation when the program does not
// own its units yet.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "files_backend.h"
#include "files_btree.h"
#include "files_guard.h"
#include "files_internal.h"
#include "files_pager.h"
#include "files_startup.h"
#include "files_startwalk.h"
#include "files_tools.h"
#include "stop.h"

extern "C" {
// The data-directory lock and the layout guard (runtime/compat).
int vnl_datadir_trylock(const char *dir);
void vnl_layout_guard(void);
}

namespace vnl::files {

namespace {

class EmbeddedFiles final : public Backend {
  public:
    int open(const char *name) override {
        const FileOperation operation;
        pager::opening(name);
        const int fd = opendatafile(name);
        pager::opened(fd, name);
        return fd;
    }

    int openmisc(int flags, unsigned mode) override {
        const FileOperation operation;
        return openmiscfile(flags, mode);
    }

    void appendmisc(const void *bytes, int size) override {
        const FileOperation operation;
        files::appendmisc(bytes, size);
    }

    void start() override {
        if (vnl_datadir_trylock(".") >= 0) {  // held until the process ends
            pager::checkwritable(".");        // before a clerk types what could not be kept
            vnl_layout_guard();               // before anything is written
            commit();                         // completes an interrupted change; key waits end the units
            vnl_files_startwalk();            // damage stops here, before any write
            return;
        }
        if (errno == EWOULDBLOCK) stop(Fault::datadirinuse);
        // Without the lock two programs could write the same files: refused.
        stop(Fault::datadirlock, std::strerror(errno));
    }

    void read(int handle, Position pos, void *record, int size) override {
        const FileOperation operation;
        readrecord(handle, pos, record, size);
    }

    void write(int handle, Position pos, const void *record, int size) override {
        const FileOperation operation;
        writerecord(handle, pos, record, size);
    }

    Position create(const RecordFile &file, void *record) override {
        const FileOperation operation;
        return createrecord(file, record);
    }

    void remove(const RecordFile &file, Position pos, const void *record) override {
        const FileOperation operation;
        unchainrecord(file.handle, pos, static_cast<const uint8_t *>(record), file.miscoff);
    }

    int32_t capacity(const RecordFile &file) override { return maxsteps(file.handle, file.size); }

    [[noreturn]] void damaged(int handle, const char *what) override { files::damaged(handle, "%s", what); }

    void link(const Chain &chain, Position child, void *links, Position parent, void *chainblock) override {
        const FileOperation operation;
        linkchild(chain, child, links, parent, chainblock);
    }

    void unlink(const Chain &chain, Position child, void *links, Position parent, void *chainblock) override {
        const FileOperation operation;
        unlinkchild(chain, child, links, parent, chainblock);
    }

    Position insertchild(const Chain &chain, Position parent, void *parentrecord, void *child,
                         Position before, Position after) override {
        const FileOperation operation;
        return files::insertchild(chain, parent, parentrecord, child, before, after);
    }

    Position find(const RecordFile &file, const IndexFile &index, const char *key, void *record) override {
        const FileOperation operation;
        found_ = findkeyed(file, index, key, record);
        return found_.recpos;
    }

    Position reserve(const RecordFile &file, const IndexFile &index) override {
        const FileOperation operation;
        reserved_ = reservekeyed(file, index);
        reservedfile_ = file.handle;
        return reserved_.pos;
    }

    bool insertkeyed(const RecordFile &file, const IndexFile &index, const char *key, Position reserved,
                     void *record) override {
        FILES_CHECK(reservedfile_ == file.handle && reserved_.pos == reserved);
        const FileOperation operation;
        if (!files::insertkeyed(file, index, key, reserved_, record)) return false;
        reservedfile_ = -1;
        return true;
    }

    void release(const RecordFile &, Position) override { reservedfile_ = -1; }

    void removekeyed(const RecordFile &file, const IndexFile &index, Position pos, const void *record,
                     const char *key) override {
        const FileOperation operation;
        files::removekeyed(file, index, pos, record, key, found_);
    }

    void commit() override { pager::programcommit(); }
    void keywait() override { pager::keywait(); }
    void discard() override { pager::discard(); }

    void beginoperation() override { enteroperation(); }
    void endoperation() override { leaveoperation(); }

  private:
    // The reservation of reserve(): the free-record list as it is once the
    // position is taken. Nothing is written until the insert.
    Reserved reserved_;
    int reservedfile_ = -1;
    // The way to the key of the last find, for a removal of that record
    // that follows (a program finds a record, then deletes it).
    IndexPath found_;
};

}  // namespace

void recoverdirectory(const char *directory) {
    pager::recover(directory);
}

Backend &backend() {
    static Backend *const chosen = [] {
        Backend *server = serverbackend ? serverbackend() : nullptr;
        if (server) return server;
        // Never destroyed: a stop may still reach it from an exit handler.
        static EmbeddedFiles *const embedded = new EmbeddedFiles;
        return static_cast<Backend *>(embedded);
    }();
    return *chosen;
}

}  // namespace vnl::files
