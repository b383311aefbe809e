// files_backend.h - the one door to the data: every operation that generated
// programs (through files.h), the list editor and the keyed prompts make on
// record files, indexes and misc.dat. C++ only; generated C sees files.h.
//
// The data module has one implementation today, the embedded files (a pager
// with a journal under the record chains and the B-tree indexes, in the
// program's working directory). A second one (a database server holding the
// same records for several programs) implements this class and nothing
// else: nothing above the data module reads or writes the files except
// through it.
//
// ---------------------------------------------------------------------------
// Contract
// ---------------------------------------------------------------------------
// Handles. open() and openmisc() hand out an int handle per file; the
// program keeps it in <file>file, <file>indexfile and miscfile and passes it
// back unchanged. A handle means only what the backend says it means (the
// embedded files use file descriptors).
//
// Positions. A position is a signed 32-bit number; -1 (`nowhere`) means no
// record. In a record file a position is the record's byte offset in
// <file>.dat: a multiple of the record size, handed out by create() and
// reserve(), and stable while the record lives (a deleted record's position
// may be handed out again). A second backend hands out positions with the
// same meaning: they are a record's identity and are stored inside records
// (links, chain blocks) and compared by programs. In misc.dat a position is
// a byte offset of its layout:
//   - a record file's header area lies at <file>miscoff (12 bytes, 16 for an
//     indexed file), touched only by this module;
//   - a table (fixed records declared with a count) lies at <table>miscoff,
//     its row i at <table>miscoff + i * recordsize; programs read and write
//     rows with read()/write() on the misc handle at those positions, a whole
//     row at a time.
//
// Records. Every transfer is a whole record: `size` is the record size (the
// program's sizeof), the buffer holds the record's bytes as the program
// lays them out (little-endian, packed). Bytes 0-3 and 4-7 of a record of a
// record file are its next and previous record in the file's chain; an
// indexed file's key follows at byte 8. A child holds a link block of 12
// bytes (parent, next sibling, previous sibling) at its link offset, a
// parent a chain block of 8 bytes (first child, last child) at its chain
// offset. The backend keeps these fields: create, remove, link, unlink and
// insertchild set them in the caller's buffers and in the stored records;
// nothing above this module writes them.
//
// Units. A unit is everything changed between two key waits: keywait() ends
// one, commit() ends one, and so does a normal exit. A unit reaches the
// stored data whole or, after a crash or a fatal stop, not at all (discard()
// drops it). Reads see the unit's own changes. Before the first commit()
// (the program's start) every operation is a unit of its own.
//
// Operations. One operation at a time: the operations are not re-entrant
// and not thread-safe. An Operation guard (below) makes several calls one
// operation as far as signals go: a terminating signal that arrives inside
// is held until the outermost guard ends.
//
// Errors. A fault ends the program through vnl::stop() (stop.h): the
// terminal is restored, the unit is discarded, one message goes to
// standard output, exit status 1. The faults and their messages:
//   - a short or failed read, a position outside 0..2^31-1, a read past the
//     end of a file: "Read Error";
//   - a failed write, a write at -1, a file that would pass 2 GiB: "Write
//     Error" (the disk full adds "The disk is full: the changes since the
//     last key were not saved.");
//   - stored data that contradicts itself (a position off a record boundary,
//     a key that names a free record, a chain that runs in a cycle ...):
//     "Damaged data file <file>: <what is wrong>.";
//   - a file that cannot be opened, created or locked: "cannot open <file>:
//     <reason>", "Can't create file <file>.", "The data file <file> is in use
//     by another program.".
// A stop drops the whole unit in progress: the next start sees the data as
// the last key wait (or commit) left it.
#pragma once

#include <cstdint>

namespace vnl::files {

using Position = int32_t;
inline constexpr Position nowhere = -1;

// A record file as the record operations need it.
struct RecordFile {
    int handle;       // of <file>.dat
    int size;         // record size in bytes (at least 8)
    int32_t miscoff;  // offset of the file's header area in misc.dat
};

// The index of an indexed record file.
struct IndexFile {
    int handle;  // of <file>.idx
    int keylen;  // key length in bytes (1 to 245)
};

// One parent/child relation: where the child records keep their link block
// and the parent records their chain block. link() and unlink() are also
// called by generated C (reclink, recunlink), which passes no record sizes:
// they use only the handles and offsets (child.size, child.miscoff and
// parentsize may then be 0 and -1).
struct Chain {
    RecordFile child;
    int linkoffset;  // of the 12-byte link block in a child record
    int parentfile;  // handle of the parent's .dat
    int parentsize;
    int chainoffset;  // of the 8-byte chain block in a parent record
};

class Backend {
  public:
    virtual ~Backend() = default;

    // --- start-up -------------------------------------------------------
    // Opens (or creates, empty) the record file or index `name` ("<file>.dat",
    // "<file>.idx"), in the order of their areas in misc.dat; the .idx right
    // after its .dat. Stops the program when it cannot.
    virtual int open(const char *name) = 0;
    // The generated main's open("misc.dat", flags, mode): without O_CREAT it
    // opens an existing misc.dat (checking the headers against the files
    // opened before it) or returns -1 with errno ENOENT when the program is to
    // build a fresh one; with O_CREAT it creates that fresh one, which the
    // program then fills with appendmisc() in the order of the areas.
    virtual int openmisc(int flags, unsigned mode) = 0;
    // Appends bytes to a misc.dat being built (blank headers of 0xFF bytes,
    // the initial rows of a table). Stops with "Error writing to file
    // misc.dat" when they cannot be stored.
    virtual void appendmisc(const void *bytes, int size) = 0;
    // The program's start, before anything is written: the lock that keeps
    // other programs off the same data, the guard against data of another
    // record layout, the completion of a unit a crash interrupted, and the
    // integrity walk of the stored data. Stops the program on any of them.
    // From here on the units are the program's (see Units).
    virtual void start() = 0;

    // --- records --------------------------------------------------------
    // The whole record at pos into/from the buffer. In a record file pos is
    // a record position (off a record boundary: the damage stop); in misc.dat
    // a position of its layout (a table row).
    virtual void read(int handle, Position pos, void *record, int size) = 0;
    virtual void write(int handle, Position pos, const void *record, int size) = 0;
    // Stores a new record with the bytes of `record`, appended to the file's
    // chain (its previous record set in the buffer too); returns its
    // position.
    virtual Position create(const RecordFile &file, void *record) = 0;
    // Takes the record at pos out of the file's chain and frees its
    // position; `record` holds its bytes as last read (its next and previous
    // record are taken from there). A record already freed is left alone.
    // pos -1 is the write error. file.size may be 0 (delete of generated C
    // passes none).
    virtual void remove(const RecordFile &file, Position pos, const void *record) = 0;
    // An upper bound of the number of records the file can hold now (for
    // walks along chains that must end).
    virtual int32_t capacity(const RecordFile &file) = 0;
    // Stops the program with the damage message about the file behind the
    // handle: "Damaged data file <file>: <what>.".
    [[noreturn]] virtual void damaged(int handle, const char *what) = 0;

    // --- parent/child chains --------------------------------------------
    // `links` is the child's link block and `chainblock` the parent's chain
    // block, inside the caller's buffers of the two records; both are
    // updated there and stored.
    // Makes the child the last child of the parent (first taking it out of
    // the chain of a parent it has); nothing when it is a child of it already.
    virtual void link(const Chain &chain, Position child, void *links, Position parent, void *chainblock) = 0;
    // Takes the child out of the parent's chain; nothing when it is not in it.
    virtual void unlink(const Chain &chain, Position child, void *links, Position parent,
                        void *chainblock) = 0;
    // Creates a new child of the parent from the bytes of `child` (its link
    // block is filled in here) between the siblings `before` and `after`
    // (-1: at that end of the chain), and points the neighbours (or the
    // parent's first/last) to it. When the parent's first or last child
    // changes, the whole parent record of `parent` is stored. The new record
    // stays in `child`; returns its position.
    virtual Position insertchild(const Chain &chain, Position parent, void *parentrecord, void *child,
                                 Position before, Position after) = 0;

    // --- keyed records --------------------------------------------------
    // The key order is byte order with A-Z folded to a-z (vnl_memicmp).
    // The record stored under the key into `record`; -1 when none is.
    virtual Position find(const RecordFile &file, const IndexFile &index, const char *key, void *record) = 0;
    // The position the next keyed insert of the file will take (a reused free
    // record or the end of the file). Nothing is written: the key is asked
    // for after it, across key waits. Only one reservation at a time; it
    // ends with insertkeyed() returning true or with release().
    virtual Position reserve(const RecordFile &file, const IndexFile &index) = 0;
    // Stores `record` at the reserved position under `key` and appends it to
    // the chain; false (nothing written, the reservation kept) when the key
    // is present.
    virtual bool insertkeyed(const RecordFile &file, const IndexFile &index, const char *key,
                             Position reserved, void *record) = 0;
    // Gives a reservation back unused.
    virtual void release(const RecordFile &file, Position reserved) = 0;
    // Removes the record at pos and its key (remove() plus the index entry).
    virtual void removekeyed(const RecordFile &file, const IndexFile &index, Position pos, const void *record,
                             const char *key) = 0;

    // --- units ----------------------------------------------------------
    // Ends the unit: everything changed since the last key wait or commit
    // is stored together. The first call hands the units to the program.
    virtual void commit() = 0;
    // The program waits for a key: the end of a unit once the program owns
    // them.
    virtual void keywait() = 0;
    // Drops the changes of the current unit; a fatal stop calls it before
    // the program exits. Async-signal-safe is not required.
    virtual void discard() = 0;

    // --- operations and signals -----------------------------------------
    // The start and end of an operation made of several calls (see
    // Operation); nesting counts.
    virtual void beginoperation() = 0;
    virtual void endoperation() = 0;
};

// The backend every operation goes through. The first call chooses it: the
// one a server backend linked into the program offers (serverbackend()),
// else the embedded files.
Backend &backend();

// Defined by a server backend linked into the program, not by the runtime:
// the backend to use, or nullptr to leave the data to the embedded files
// (when the program is not configured for a server). The runtime refers to
// it weakly, so that programs, tools and tests link without a server; a
// server module in a static library is pulled into a program by its own
// link line (e.g. -Wl,--undefined=<a symbol of the module>).
Backend *serverbackend() __attribute__((weak));

// Several calls made one operation: a terminating signal waits until the
// outermost guard ends.
class Operation {
  public:
    Operation() { backend().beginoperation(); }
    ~Operation() { backend().endoperation(); }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
};

// For signal handlers (async-signal-safe): true when an operation is in
// progress; the signal is then held and raised again when it ends.
bool defersignal(int sig);

}  // namespace vnl::files
