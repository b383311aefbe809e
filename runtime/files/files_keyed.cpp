// files_keyed.cpp - keyed record operations: the record chain of
// files_records.cpp joined with the B-tree of files_btree.cpp, and the key
// prompts of select and createindex.

#include "files_btree.h"

#include <string>
#include "files_guard.h"
#include "files_internal.h"
#include "files_liveset.h"
#include "files_startup.h"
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

// A record taken from the free list whose key the index still leads to is
// in use: reusing it would overwrite it. One lookup, only when a free record
// is reused.
void checkfree(int handle, const Index &index, int32_t pos, int keylen) {
    uint8_t key[MAXKEYLEN];
    readat(handle, int64_t{pos} + 8, key, keylen);
    if (index.lookup(key) == pos)
        damaged(handle, "its free-record list names record %d, which is in use", pos);
}

}  // namespace

extern "C" {

void find(int handle, int indexhandle, int32_t *ptr, void *record, int size, int keylen, const char *key) {
    const FileOperation operation;
    const Index index(indexhandle, keylen, -1);
    *ptr = -1;
    const int32_t pos = index.lookup(bytes(key));
    if (pos < 0) return;
    if (size > 0 && pos % size != 0)
        damaged(indexhandle, "the entry of a key names position %d, not a record boundary", pos);
    if (live::isfree(handle, pos))
        damaged(indexhandle, "the entry of a key names record %d, which is free", pos);
    *ptr = pos;
    readat(handle, pos, record, size);
    // The record found carries the key it was found under (its key field
    // follows the two chain links).
    if (vnl_memicmp(static_cast<const uint8_t *>(record) + 8, key, static_cast<size_t>(keylen)) != 0)
        damaged(indexhandle, "the entry of a key names record %d, which carries another key", pos);
}

void vnl_select(int handle, int indexhandle, int32_t *ptr, void *record, int size, char *key, int keylen,
                int x, int y, int flags) {
    // Left with ESC, the key field keeps the key of the current record, not
    // the text typed: a later write stores no key its index does not hold.
    const std::string current(key, static_cast<size_t>(keylen > 0 ? keylen : 0));
    for (;;) {
        editkey(key, keylen, x, y, flags);
        if (dir == DIR_ESC) {
            current.copy(key, current.size());
            return;
        }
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
        firstaccess(handle, size, miscoff);
        firstkeyed(handle, indexhandle, keylen, size);
        h = readheader(miscoff);
        const bool reused = h.freerecord != -1;
        pos = takeposition(handle, h);
        if (reused) checkfree(handle, index, pos, keylen);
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
