// files_api.cpp - the C functions of files.h that generated programs call:
// each is one operation of the backend (files_backend.h) chosen at start.

#include "files.h"
#include "files_backend.h"

using vnl::files::backend;
using vnl::files::Chain;
using vnl::files::IndexFile;
using vnl::files::RecordFile;

namespace {

// The chain between two files as reclink and recunlink describe it: no
// record sizes, only the handles and the offsets of the blocks.
Chain chainof(int childhandle, int childoff, int parenthandle, int parentoff) {
    return Chain{RecordFile{childhandle, 0, -1}, childoff, parenthandle, 0, parentoff};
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

}  // extern "C"
