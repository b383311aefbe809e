// files_keyed.cpp - keyed record operations: the record chain of
// files_records.cpp joined with the B-tree of files_btree.cpp, and the key
// prompts of select and createindex.

#include "files_btree.h"
#include "files_guard.h"
#include "files_internal.h"
#include "video.h"

using namespace vnl::files;

namespace {

const uint8_t *bytes(const void *p) {
    return static_cast<const uint8_t *>(p);
}

void editkey(char *key, int keylen, int x, int y, int flags) {
    editstr(key, static_cast<int16_t>(keylen), static_cast<int16_t>(x), static_cast<int16_t>(y),
            static_cast<int16_t>(flags));
}

}  // namespace

extern "C" {

void find(int handle, int indexhandle, int32_t *ptr, void *record, int size, int keylen, const char *key) {
    const FileOperation operation;
    const Index index(indexhandle, keylen, -1);
    *ptr = -1;
    const int32_t pos = index.lookup(bytes(key));
    if (pos < 0) return;
    *ptr = pos;
    readat(handle, pos, record, size);
}

void vnl_select(int handle, int indexhandle, int32_t *ptr, void *record, int size, char *key, int keylen,
                int x, int y, int flags) {
    for (;;) {
        editkey(key, keylen, x, y, flags);
        if (dir == DIR_ESC) return;
        find(handle, indexhandle, ptr, record, size, keylen, key);
        if (*ptr >= 0) return;
        beep();
    }
}

void createindex(int handle, int32_t *ptr, void *record, int size, int32_t miscoff, char *key, int keylen,
                 int indexhandle, int x, int y, int flags) {
    Index index(indexhandle, keylen, miscoff);
    FileHeader h;
    int32_t pos;
    {
        const FileOperation operation;
        h = readheader(miscoff);
        pos = takeposition(handle, h);
    }
    // Nothing is written while the key is typed: a signal then ends the
    // program at once. From the index insertion to the header write the
    // operation is not cut.
    for (;;) {
        editkey(key, keylen, x, y, flags);
        if (dir == DIR_ESC) {
            *ptr = -1;
            return;
        }
        {
            const FileOperation operation;
            if (index.insert(bytes(key), pos)) {
                appendrecord(handle, pos, static_cast<uint8_t *>(record), size, miscoff, h);
                *ptr = pos;
                return;
            }
        }
        beep();
    }
}

void deleteindex(int handle, int32_t pos, void *record, int32_t miscoff, const char *key, int keylen,
                 int indexhandle) {
    const FileOperation operation;
    Index index(indexhandle, keylen, miscoff);
    if (unchainrecord(handle, pos, bytes(record), miscoff)) index.remove(bytes(key));
}

}  // extern "C"
