// files_format.h - the byte layouts of the data files and the order of index
// keys, as named constants and accessors. The runtime, vnldata and the tests
// read and write the files through these names; the integrity walk
// (runtime/files/files_check.cpp) uses the constants but keeps its own
// reading of the files. C++ only: generated C includes files.h, not this.
//
// All values are little-endian; a long is a signed 32-bit value, a position
// a long byte offset in its file (of a record, or of an index page), -1
// meaning none.
//
// Data file <file>.dat: records of the program's record type back to back,
// no file header; position 0 is the first record ever created. Every record
// of a file that is not a table starts with (RECORD_*):
//
//   offset size meaning
//   0      4    next: next record of the chain (-1 = last); for a free
//                record the next record of the free-record list
//   4      4    prev: previous record of the chain (-1 = first); kept as it
//                was when the record is freed
//   8      ...  key field (indexed files), link blocks, declared fields
//
// Link block of a child, one per parent, at its offset in the child record
// (LINK_*):
//   +0 4 <parent>ptr   +4 4 <parent>next   +8 4 <parent>prev
// Chain block of a parent, one per child file (CHILDREN_*):
//   +0 4 <child>first  +4 4 <child>last
//
// misc.dat: one area per declared file, at the program's <file>miscoff.
// File header (12 bytes unindexed, 16 bytes indexed; blank = all 0xFF;
// HEADER_*):
//   offset size meaning
//   0      4    freerecord: head of the free-record list (-1 = empty)
//   4      4    firstrecord: oldest record of the chain (-1 = no records)
//   8      4    lastrecord: newest record of the chain (-1 = no records)
//   12     4    freepage: head of the free-page list of <file>.idx
//                (indexed files only); a free page holds the next free
//                page in its first 4 bytes
// A table's area is its records back to back, without a header: record i
// at miscoff + i * record size.
//
// Index file <file>.idx: pages of 512 bytes. For a key length of k bytes
// the order is m = (k + 514) / (k + 8): a page holds at most m-1 keys and m
// children (PAGE_*, page*()):
//
//   offset       size         meaning
//   0            4*m          child[0..m-1]: page left of key i (child[count]
//                             right of the last key); -1 = none (leaf)
//   4*m          4*(m-1)      recpos[0..m-2]: position in <file>.dat of the
//                             record whose key is key[i]
//   8*m-4        k*(m-1)      key[0..m-2], ascending, k bytes each
//   ...          ...          spare, never read
//   510          2            count: number of keys, 0..m-1
//
// Only keys 0..count-1, their positions and children 0..count mean anything;
// the slots behind them keep whatever bytes they last held. The root is the
// page at offset 0 (an empty file is an empty index); other pages lie at
// multiples of 512. A leaf has child[0] == -1. Every page but the root holds
// at least (m-1)/2 keys; all leaves are at the same depth.
//
// Key order (comparekeys): bytes compared unsigned, A-Z folded to a-z; keys
// that compare equal are the same key.

#ifndef VNL_FILES_FORMAT_H
#define VNL_FILES_FORMAT_H

#ifdef __cplusplus

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vnl::format {

static_assert(std::endian::native == std::endian::little, "the files are raw little-endian images");

inline int32_t get32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline void put32(uint8_t *p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

inline int16_t get16(const uint8_t *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

inline void put16(uint8_t *p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// Record of a chained file: the two chain links, then the key field.
constexpr int RECORD_NEXT = 0;
constexpr int RECORD_PREV = 4;
constexpr int RECORD_KEY = 8;
constexpr int RECORD_CHAIN = 8;  // bytes of the two chain links

inline int32_t recordnext(const uint8_t *record) {
    return get32(record + RECORD_NEXT);
}
inline int32_t recordprev(const uint8_t *record) {
    return get32(record + RECORD_PREV);
}
inline void setrecordnext(uint8_t *record, int32_t pos) {
    put32(record + RECORD_NEXT, pos);
}
inline void setrecordprev(uint8_t *record, int32_t pos) {
    put32(record + RECORD_PREV, pos);
}
inline const uint8_t *recordkey(const uint8_t *record) {
    return record + RECORD_KEY;
}

// Link block of a child record under one parent.
constexpr int LINK_PARENT = 0;
constexpr int LINK_NEXT = 4;
constexpr int LINK_PREV = 8;
constexpr int LINKSIZE = 12;

inline int32_t linkparent(const uint8_t *block) {
    return get32(block + LINK_PARENT);
}
inline int32_t linknext(const uint8_t *block) {
    return get32(block + LINK_NEXT);
}
inline int32_t linkprev(const uint8_t *block) {
    return get32(block + LINK_PREV);
}
inline void setlinkparent(uint8_t *block, int32_t pos) {
    put32(block + LINK_PARENT, pos);
}
inline void setlinknext(uint8_t *block, int32_t pos) {
    put32(block + LINK_NEXT, pos);
}
inline void setlinkprev(uint8_t *block, int32_t pos) {
    put32(block + LINK_PREV, pos);
}

// Chain block of a parent record for one child file.
constexpr int CHILDREN_FIRST = 0;
constexpr int CHILDREN_LAST = 4;
constexpr int CHILDRENSIZE = 8;

inline int32_t childrenfirst(const uint8_t *block) {
    return get32(block + CHILDREN_FIRST);
}
inline int32_t childrenlast(const uint8_t *block) {
    return get32(block + CHILDREN_LAST);
}
inline void setchildrenfirst(uint8_t *block, int32_t pos) {
    put32(block + CHILDREN_FIRST, pos);
}
inline void setchildrenlast(uint8_t *block, int32_t pos) {
    put32(block + CHILDREN_LAST, pos);
}

// misc.dat: a chained file's header; a table's records.
constexpr int HEADER_FREERECORD = 0;
constexpr int HEADER_FIRSTRECORD = 4;
constexpr int HEADER_LASTRECORD = 8;
constexpr int HEADER_FREEPAGE = 12;
constexpr int HEADERSIZE = 12;         // an unindexed file's area
constexpr int INDEXEDHEADERSIZE = 16;  // an indexed file's area

inline int64_t tablerecord(int32_t miscoff, int64_t i, int recordsize) {
    return miscoff + i * recordsize;
}

// Index page.
constexpr int PAGESIZE = 512;
constexpr int PAGE_COUNT = 510;
// The longest key a page holds at an order of 3 (two keys, three children).
constexpr int MAXPAGEKEY = 245;

constexpr int pageorder(int keylen) {
    return (keylen + 514) / (keylen + 8);
}
constexpr int pagechildoffset(int i) {
    return 4 * i;
}
constexpr int pagerecposoffset(int m, int i) {
    return 4 * (m + i);
}
constexpr int pagekeyoffset(int m, int k, int i) {
    return 8 * m - 4 + i * k;
}

inline int pagecount(const uint8_t *page) {
    return get16(page + PAGE_COUNT);
}
inline void setpagecount(uint8_t *page, int n) {
    put16(page + PAGE_COUNT, static_cast<int16_t>(n));
}
inline int32_t pagechild(const uint8_t *page, int i) {
    return get32(page + pagechildoffset(i));
}
inline void setpagechild(uint8_t *page, int i, int32_t pos) {
    put32(page + pagechildoffset(i), pos);
}
inline int32_t pagerecpos(const uint8_t *page, int m, int i) {
    return get32(page + pagerecposoffset(m, i));
}
inline void setpagerecpos(uint8_t *page, int m, int i, int32_t pos) {
    put32(page + pagerecposoffset(m, i), pos);
}
inline const uint8_t *pagekey(const uint8_t *page, int m, int k, int i) {
    return page + pagekeyoffset(m, k, i);
}
inline void setpagekey(uint8_t *page, int m, int k, int i, const uint8_t *key) {
    std::memcpy(page + pagekeyoffset(m, k, i), key, static_cast<size_t>(k));
}

static_assert(pagekeyoffset(pageorder(MAXPAGEKEY), MAXPAGEKEY, pageorder(MAXPAGEKEY) - 1) <= PAGE_COUNT);
static_assert(pageorder(MAXPAGEKEY) >= 3 && pageorder(MAXPAGEKEY + 1) < 3);

// Key order: one byte as the comparison sees it, and two keys of n bytes.
constexpr uint8_t foldkeybyte(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 0x20) : c;
}

// Negative, 0 or positive as a sorts before, with or after b. Equal 8-byte
// words are passed whole; the first byte that differs decides, folded.
inline int comparekeys(const void *a, const void *b, size_t n) {
    const auto *p = static_cast<const uint8_t *>(a);
    const auto *q = static_cast<const uint8_t *>(b);
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t x, y;
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x == y) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(x ^ y) / 8);  // a little-endian load
        } else if (p[i] == q[i]) {
            ++i;
            continue;
        }
        const int d = foldkeybyte(p[i]) - foldkeybyte(q[i]);
        if (d != 0) return d;
        ++i;
    }
    return 0;
}

}  // namespace vnl::format

#endif /* __cplusplus */

#endif /* VNL_FILES_FORMAT_H */
