// files_deletelinks.cpp - what a delete does to the chains of parents and
// children before the record is freed: a freed record stays in no chain,
// and no record names a freed parent.
#include "files_guard.h"
#include "files_internal.h"

#include <cstdint>
#include <cstring>

#include "files_startup.h"

using namespace vnl::files;

namespace {

// Link block of a child: its parent, next and previous sibling.
constexpr int kLinkBlock = 12;
// Chain block of a parent: first and last child.
constexpr int kChainBlock = 8;

// The i-th position of a block in a caller's record buffer, which may lie
// at any even offset.
int32_t at(const int32_t *block, int i) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(block) + 4 * i, sizeof v);
    return v;
}

void put(int32_t *block, int i, int32_t v) {
    std::memcpy(reinterpret_cast<char *>(block) + 4 * i, &v, sizeof v);
}

}  // namespace

extern "C" {

void recdetach(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff) {
    const FileOperation operation;
    if (childpos < 0) norecord(childhandle);
    const int32_t parent = at(childlink, 0);
    if (parent < 0) return;
    // In the current parent's chain: that record's buffer changes with it.
    if (parent == parentpos) {
        recunlink(childhandle, childpos, childlink, childoff, parenthandle, parentpos, parentfirst,
                  parentoff);
        return;
    }
    uint8_t chain[kChainBlock];
    readat(parenthandle, int64_t{parent} + parentoff, chain, kChainBlock);
    int32_t first = getle32(chain), last = getle32(chain + 4);
    const int32_t next = at(childlink, 1), prev = at(childlink, 2);
    if (first == childpos)
        first = next;
    else if (prev >= 0)
        writelong(childhandle, int64_t{prev} + childoff + 4, next);
    if (last == childpos)
        last = prev;
    else if (next >= 0)
        writelong(childhandle, int64_t{next} + childoff + 8, prev);
    for (int i = 0; i < 3; ++i) put(childlink, i, -1);
    writeat(childhandle, int64_t{childpos} + childoff, childlink, kLinkBlock);
    putle32(chain, first);
    putle32(chain + 4, last);
    writeat(parenthandle, int64_t{parent} + parentoff, chain, kChainBlock);
}

void recorphan(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff) {
    const FileOperation operation;
    if (parentpos < 0) norecord(parenthandle);
    uint8_t chain[kChainBlock];
    readat(parenthandle, int64_t{parentpos} + parentoff, chain, kChainBlock);
    // A chain holds each record once, so it has at most as many records as
    // the file has bytes: a longer walk is a cycle.
    int64_t steps = filelength(childhandle);
    for (int32_t pos = getle32(chain); pos >= 0; --steps) {
        if (steps < 0) damaged(childhandle, "the chain of a parent comes back to record %d (a cycle)", pos);
        uint8_t links[kLinkBlock];
        readat(childhandle, int64_t{pos} + childoff, links, kLinkBlock);
        const int32_t next = getle32(links + 4);
        for (int i = 0; i < 3; ++i) putle32(links + 4 * i, -1);
        writeat(childhandle, int64_t{pos} + childoff, links, kLinkBlock);
        if (pos == childpos)
            for (int i = 0; i < 3; ++i) put(childlink, i, -1);
        pos = next;
    }
    for (int i = 0; i < 2; ++i) {
        put(parentfirst, i, -1);
        putle32(chain + 4 * i, -1);
    }
    writeat(parenthandle, int64_t{parentpos} + parentoff, chain, kChainBlock);
}

}  // extern "C"
