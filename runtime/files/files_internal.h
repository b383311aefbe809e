// files_internal.h - what the parts of the files module share: little-endian
// codecs, positioned transfers, fatal stops and the consistency check.
#pragma once

#include <cstdint>
#include <cstring>

#include "files.h"
#include "files_backend.h"
#include "files_format.h"
#include "files_tools.h"
#include "stop.h"

namespace vnl::files {

namespace format = ::vnl::format;

// The little-endian codecs of the file formats.
inline int32_t getle32(const uint8_t *p) {
    return format::get32(p);
}
inline void putle32(uint8_t *p, int32_t v) {
    format::put32(p, v);
}
inline int16_t getle16(const uint8_t *p) {
    return format::get16(p);
}
inline void putle16(uint8_t *p, int16_t v) {
    format::put16(p, v);
}

// Positioned transfers of exactly `size` bytes; a position outside 0..2^31-1
// or any shortfall ends the program ("Read Error" / "Write Error").
void readat(int handle, int64_t pos, void *buffer, int size);
// As readat, but a file that ends exactly at pos is not an error: false.
bool readunlessend(int handle, int64_t pos, void *buffer, int size);
// As readat and readunlessend, but the bytes may be shown where they lie
// (the file's mapping, or the unit's copy of the block) instead of being
// copied to buffer: the pointer returned is valid until the next write or
// commit.
const uint8_t *view(int handle, int64_t pos, uint8_t *buffer, int size);
const uint8_t *viewunlessend(int handle, int64_t pos, uint8_t *buffer, int size);
void writeat(int handle, int64_t pos, const void *buffer, int size);
// The bytes [pos, pos+size), inside one block of the pager, to be changed in
// place as a write would change them; only inside a file operation, and
// valid until the outermost one ends.
uint8_t *modifyat(int handle, int64_t pos, int size);
void readlong(int handle, int64_t pos, int32_t &value);
void writelong(int handle, int64_t pos, int32_t value);
// Current length of the file behind the handle (a failed query is a read error).
int32_t filelength(int handle);

// Stops a statement that needs the current record of the file behind
// handle when there is none (position -1): "No current record in <file>".
[[noreturn]] void norecord(int handle);
// Stops a read of a record that is free: "No record at position <pos> in
// <file>".
[[noreturn]] void freerecord(int handle, int32_t pos);
// The fatal stop of the runtime (stop.h), for the module's own code.
using vnl::Fault;
using vnl::stop;
// Consistency stop: "Assertion failure: '%s' on line %u in file '%s'".
[[noreturn]] void assertfail(const char *expr, unsigned line, const char *file);

// The first 12 bytes of a file's area in misc.dat (format::HEADER_*).
struct FileHeader {
    int32_t freerecord = -1;
    int32_t firstrecord = -1;
    int32_t lastrecord = -1;
};
FileHeader readheader(int32_t miscoff);
void writeheader(int32_t miscoff, const FileHeader &h);

// Chain steps shared by create/createindex and delete/deleteindex.
int32_t takeposition(int handle, FileHeader &h);
void appendrecord(int handle, int32_t pos, uint8_t *record, int size, int32_t miscoff, FileHeader &h);
// false when the record is already the head of the free list (deleted twice).
bool unchainrecord(int handle, int32_t pos, const uint8_t *record, int32_t miscoff);

// The record and chain operations of the embedded files (files_records.cpp),
// as Backend promises them; each runs inside the caller's FileOperation.
void checkboundary(int handle, int64_t pos, int size);
void readrecord(int handle, int32_t pos, void *record, int size);
void writerecord(int handle, int32_t pos, const void *record, int size);
void appendmisc(const void *bytes, int size);
int32_t createrecord(const RecordFile &file, void *record);
void linkchild(const Chain &chain, int32_t childpos, void *links, int32_t parentpos, void *chainblock);
void unlinkchild(const Chain &chain, int32_t childpos, void *links, int32_t parentpos, void *chainblock);
int32_t insertchild(const Chain &chain, int32_t parentpos, void *parentrecord, void *child, int32_t before,
                    int32_t after);

// The keyed operations of the embedded files (files_keyed.cpp). A find
// returns the way to the key (its recpos the record found, or -1); a removal
// given that way follows it while it still leads to the key.
struct IndexPath;
IndexPath findkeyed(const RecordFile &file, const IndexFile &index, const char *key, void *record);
// A reserved position and the file header as it will be once the position
// is taken (the free-record list advanced past it).
struct Reserved {
    int32_t pos = -1;
    FileHeader header;
};
Reserved reservekeyed(const RecordFile &file, const IndexFile &index);
bool insertkeyed(const RecordFile &file, const IndexFile &index, const char *key, Reserved &reserved,
                 void *record);
void removekeyed(const RecordFile &file, const IndexFile &index, int32_t pos, const void *record,
                 const char *key, const IndexPath &found);

}  // namespace vnl::files

#define FILES_CHECK(expr) ((expr) ? (void)0 : ::vnl::files::assertfail(#expr, __LINE__, __FILE__))
