// files_api.cpp - the C functions of files.h that generated programs call:
// each is one operation of the backend (files_backend.h) chosen at start.

#include "files.h"
#include "files_backend.h"
#include "files_format.h"

#include <cstring>
#include <vector>

using vnl::files::backend;
using vnl::files::Chain;
using vnl::files::IndexFile;
using vnl::files::Position;
using vnl::files::RecordFile;

namespace {

// The chain between two files as reclink and recunlink describe it: no
// record sizes, only the handles and the offsets of the blocks.
Chain chainof(int childhandle, int childoff, int parenthandle, int parentoff) {
    return Chain{RecordFile{childhandle, 0, -1}, childoff, parenthandle, 0, parentoff};
}

// The blocks stand at any even offset of the caller's buffers.
Position firstchild(const void *chainblock) {
    return vnl::format::childrenfirst(static_cast<const uint8_t *>(chainblock));
}

Position parentof(const void *links) {
    return vnl::format::linkparent(static_cast<const uint8_t *>(links));
}

}  // namespace

extern "C" {

int opencreate(const char *name) {
    return backend().open(name);
}

int vnl_files_openmisc(int flags, unsigned mode) {
    return backend().openmisc(flags, mode);
}

void Read(int handle, int32_t pos, void *buffer, int size) {
    backend().read(handle, pos, buffer, size);
}

void Write(int handle, int32_t pos, const void *buffer, int size) {
    backend().write(handle, pos, buffer, size);
}

void mwrite(const void *buffer, int size) {
    backend().appendmisc(buffer, size);
}

void mblank3(void) {
    static const uint8_t blank[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    mwrite(blank, sizeof blank);
}

void mblank4(void) {
    static const uint8_t blank[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    mwrite(blank, sizeof blank);
}

void create(int handle, int32_t *ptr, void *record, int size, int32_t miscoff) {
    *ptr = backend().create(RecordFile{handle, size, miscoff}, record);
}

void vnl_delete(int handle, int32_t pos, void *record, int32_t miscoff) {
    backend().remove(RecordFile{handle, 0, miscoff}, pos, record);
}

void reclink(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
             int32_t parentpos, int32_t *parentfirst, int parentoff) {
    backend().link(chainof(childhandle, childoff, parenthandle, parentoff), childpos, childlink, parentpos,
                   parentfirst);
}

void recunlink(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff) {
    backend().unlink(chainof(childhandle, childoff, parenthandle, parentoff), childpos, childlink, parentpos,
                     parentfirst);
}

void find(int handle, int indexhandle, int32_t *ptr, void *record, int size, int keylen, const char *key) {
    *ptr = -1;
    *ptr = backend().find(RecordFile{handle, size, -1}, IndexFile{indexhandle, keylen}, key, record);
}

void deleteindex(int handle, int32_t pos, void *record, int32_t miscoff, const char *key, int keylen,
                 int indexhandle) {
    backend().removekeyed(RecordFile{handle, 0, miscoff}, IndexFile{indexhandle, keylen}, pos, record, key);
}

void vnl_commit(void) {
    backend().commit();
}

// What delete does to the chains first, through the backend's own unlink:
// the current child leaves the chain of the parent it names, which is read
// whole when it is not the current parent record.
void recdetach(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff, int childsize, int parentsize) {
    const vnl::files::Operation operation;
    const Chain chain{RecordFile{childhandle, childsize, -1}, childoff, parenthandle, parentsize, parentoff};
    if (childpos < 0) {
        backend().unlink(chain, childpos, childlink, parentpos, parentfirst);  // the no-record stop
        return;
    }
    const Position parent = parentof(childlink);
    if (parent < 0) return;
    if (parent == parentpos) {
        backend().unlink(chain, childpos, childlink, parentpos, parentfirst);
        return;
    }
    std::vector<char> other(static_cast<size_t>(parentsize));
    backend().read(parenthandle, parent, other.data(), parentsize);
    backend().unlink(chain, childpos, childlink, parent, other.data() + parentoff);
}

// Every child of the current parent record leaves its chain, one unlink
// each from the front. Each child's links are read as stored (earlier
// unlinks changed its neighbours'); the current child's buffer gets the
// links it is left with.
void recorphan(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff, int childsize, int parentsize) {
    const vnl::files::Operation operation;
    const Chain chain{RecordFile{childhandle, childsize, -1}, childoff, parenthandle, parentsize, parentoff};
    std::vector<char> child(static_cast<size_t>(childsize));
    if (parentpos < 0) backend().read(parenthandle, parentpos, child.data(), 0);  // the no-record stop
    // A chain that does not shrink, or outlasts the file, is damaged.
    const int32_t limit = backend().capacity(chain.child);
    for (int32_t steps = 0; firstchild(parentfirst) != -1; ++steps) {
        const Position pos = firstchild(parentfirst);
        if (steps > limit)
            backend().damaged(childhandle, "the chain of a parent comes back to a record (a cycle)");
        backend().read(childhandle, pos, child.data(), childsize);
        char *links = child.data() + childoff;
        if (parentof(links) != parentpos)
            backend().damaged(childhandle, "the chain of a parent names a record that is not its child");
        // It is the first child now, whatever its stored link still says.
        vnl::format::setlinkprev(reinterpret_cast<uint8_t *>(links), -1);
        backend().unlink(chain, pos, links, parentpos, parentfirst);
        if (pos == childpos) std::memcpy(childlink, links, vnl::format::LINKSIZE);
    }
}

}  // extern "C"
