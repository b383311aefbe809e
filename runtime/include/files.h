/* files.h - record files, misc.dat, B-tree index and keyed record operations.
 *
 * Included by generated C programs (valid C11) and by the C++ runtime.
 * Positions and header offsets are signed 32-bit byte offsets (-1 = none);
 * everything stored on disk is little-endian.
 *
 * `select`, `delete` and `memicmp` are the names generated programs call.
 * The library exports them as vnl_select, vnl_delete and vnl_memicmp so that
 * it never replaces a C library function; the macros below map the names
 * for C code (C++ has `delete` as a keyword and calls the prefixed names).
 */
#ifndef VNL_FILES_H
#define VNL_FILES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of "misc.dat"; the generated main assigns it. */
extern int miscfile;

/* Byte offset of member m inside the record type of s. s may name the
 * record type or the record variable (generated code gives both one name). */
#define foffset(s, m) ((int)offsetof(__typeof__(s), m))

/* Opens a file for reading and writing, creating it when it is missing. */
int opencreate(const char *name);

/* One positioned transfer of exactly size bytes; any shortfall ends the
 * program with "Read Error" / "Write Error" and exit status 1. */
void Read(int handle, int32_t pos, void *buffer, int size);
void Write(int handle, int32_t pos, const void *buffer, int size);

/* Appends to miscfile at its current position (building a fresh misc.dat). */
void mwrite(const void *buffer, int size);
void mblank3(void);
void mblank4(void);

/* Record chain of an unindexed file. */
void create(int handle, int32_t *ptr, void *record, int size, int32_t miscoff);
void vnl_delete(int handle, int32_t pos, void *record, int32_t miscoff);

/* Parent/child chains kept in the records. */
void reclink(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
             int32_t parentpos, int32_t *parentfirst, int parentoff);
void recunlink(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff);
/* What delete does first, with the arguments of reclink: recdetach takes
 * the current child out of the chain of whatever parent record it names
 * (the current parent's buffer changes with it); recorphan leaves every
 * child of the current parent record with no parent and the parent with no
 * children.  A freed record is then in no chain and named by none. */
void recdetach(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff);
void recorphan(int childhandle, int32_t childpos, int32_t *childlink, int childoff, int parenthandle,
               int32_t parentpos, int32_t *parentfirst, int parentoff);

/* Keyed operations on an indexed file. */
void vnl_select(int handle, int indexhandle, int32_t *ptr, void *record, int size, char *key, int keylen,
                int x, int y, int flags);
void find(int handle, int indexhandle, int32_t *ptr, void *record, int size, int keylen, const char *key);
void createindex(int handle, int32_t *ptr, void *record, int size, int32_t miscoff, char *key, int keylen,
                 int indexhandle, int x, int y, int flags);
void deleteindex(int handle, int32_t pos, void *record, int32_t miscoff, const char *key, int keylen,
                 int indexhandle);

/* Ends the unit of change: everything changed since the last key wait (or
 * the last call) reaches the files together, or after a crash not at all.
 * Every wait for a key does the same, and so does the program's exit. The
 * first call also hands the units to the program: until then each file
 * operation is a unit of its own. */
void vnl_commit(void);

/* The entry of a table of count records that a computed index names:
 * index itself when it is one of them; otherwise the program stops with
 * "Table <table> has no entry <index>" (nothing of the unit is written). */
int32_t tableindex(int32_t index, int32_t count, const char *table);

/* Compares n bytes with the letters A-Z folded to a-z, bytes unsigned. */
int vnl_memicmp(const void *a, const void *b, size_t n);

#ifndef __cplusplus
#define select vnl_select
#define delete vnl_delete
#endif
#define memicmp vnl_memicmp

#ifdef __cplusplus
}
#endif

#endif
