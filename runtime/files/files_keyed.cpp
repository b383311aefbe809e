// files_keyed.cpp - keyed record operations: the record chain of
// files_records.cpp joined with the B-tree of files_btree.cpp. The key
// prompts that ask for the keys (select, createindex) are in
// video/video_keyprompts.cpp.

#include "files_btree.h"
#include "files_internal.h"
#include "files_liveset.h"
#include "files_startup.h"

namespace vnl::files {

namespace {

const uint8_t *bytes(const void *p) {
    return static_cast<const uint8_t *>(p);
}

// A record taken from the free list whose key the index still leads to is
// in use: reusing it would overwrite it. One lookup, only when a free record
// is reused.
void checkfree(int handle, const Index &index, int32_t pos, int keylen) {
    uint8_t key[MAXPAGEKEY];
    readat(handle, int64_t{pos} + format::RECORD_KEY, key, keylen);
    if (index.lookup(key).recpos == pos)
        damaged(handle, "its free-record list names record %d, which is in use", pos);
}

}  // namespace

IndexPath findkeyed(const RecordFile &file, const IndexFile &ix, const char *key, void *record) {
    const Index index(ix.handle, ix.keylen, -1);
    IndexPath found = index.lookup(bytes(key));
    const int32_t pos = found.recpos;
    if (pos < 0) return found;
    if (file.size > 0 && pos % file.size != 0)
        damaged(ix.handle, "the entry of a key names position %d, not a record boundary", pos);
    if (live::isfree(file.handle, pos))
        damaged(ix.handle, "the entry of a key names record %d, which is free", pos);
    readat(file.handle, pos, record, file.size);
    // The record found carries the key it was found under (its key field
    // follows the two chain links).
    if (format::comparekeys(format::recordkey(static_cast<const uint8_t *>(record)), key,
                            static_cast<size_t>(ix.keylen)) != 0)
        damaged(ix.handle, "the entry of a key names record %d, which carries another key", pos);
    return found;
}

Reserved reservekeyed(const RecordFile &file, const IndexFile &ix) {
    const Index index(ix.handle, ix.keylen, file.miscoff);
    firstaccess(file.handle, file.size, file.miscoff);
    firstkeyed(file.handle, ix.handle, ix.keylen, file.size);
    Reserved r;
    r.header = readheader(file.miscoff);
    const bool reused = r.header.freerecord != -1;
    r.pos = takeposition(file.handle, r.header);
    if (reused) checkfree(file.handle, index, r.pos, ix.keylen);
    return r;
}

bool insertkeyed(const RecordFile &file, const IndexFile &ix, const char *key, Reserved &reserved,
                 void *record) {
    Index index(ix.handle, ix.keylen, file.miscoff);
    if (!index.insert(bytes(key), reserved.pos)) return false;
    appendrecord(file.handle, reserved.pos, static_cast<uint8_t *>(record), file.size, file.miscoff,
                 reserved.header);
    return true;
}

void removekeyed(const RecordFile &file, const IndexFile &ix, int32_t pos, const void *record,
                 const char *key, const IndexPath &found) {
    Index index(ix.handle, ix.keylen, file.miscoff);
    if (unchainrecord(file.handle, pos, bytes(record), file.miscoff)) index.remove(bytes(key), found);
}

}  // namespace vnl::files
