// video_keyprompts.cpp - the key prompts of the keyed statements: select
// asks for a key until a record carries it, createindex until the key is
// new. The field editor (editstr) asks; the data module finds and stores.
#include "files.h"
#include "files_backend.h"
#include "video.h"

#include <string>

using vnl::files::backend;
using vnl::files::IndexFile;
using vnl::files::Position;
using vnl::files::RecordFile;

namespace {

void editkey(char *key, int keylen, int x, int y, int flags) {
    editstr(key, static_cast<int16_t>(keylen), static_cast<int16_t>(x), static_cast<int16_t>(y),
            static_cast<int16_t>(flags));
}

}  // namespace

extern "C" {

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
    const RecordFile file{handle, size, miscoff};
    const IndexFile index{indexhandle, keylen};
    // Nothing is written while the key is typed: a signal then ends the
    // program at once. The insert of the key and the record is one
    // operation.
    const Position pos = backend().reserve(file, index);
    for (;;) {
        editkey(key, keylen, x, y, flags);
        if (dir == DIR_ESC) {
            backend().release(file, pos);
            *ptr = -1;
            return;
        }
        if (backend().insertkeyed(file, index, key, pos, record)) {
            *ptr = pos;
            return;
        }
        beep();
    }
}

}  // extern "C"
