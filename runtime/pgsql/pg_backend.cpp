// pg_backend.cpp - a program's records as rows on a PostgreSQL server (see
// pg_backend.h).
#include "pg_backend.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files_schema.h"
#include "pg_codec.h"
#include "pg_connection.h"
#include "pg_placement.h"
#include "pg_readahead.h"
#include "pg_schema.h"
#include "pg_unitmessage.h"
#include "pg_unitsql.h"
#include "stop.h"

extern "C" const char vnl_layout_fingerprint[] __attribute__((weak));
extern "C" const char vnl_layout_description[] __attribute__((weak));

namespace vnl::pgsql {

namespace {

using files::Chain;
using files::IndexFile;
using files::Position;
using files::RecordFile;
using files::Schema;
using files::SchemaFile;

void backoff(int attempt);
int openunitlog();

constexpr int kFirstHandle = 1000;  // handles of this backend: 1000 + index
constexpr int kSerializationRetries = 200;
constexpr int kWindow = 24;          // records read ahead along each parent's chain: a screen
constexpr int kFileWindow = 4;       // and along the file's chain, at a unit's first read
constexpr int kLongestWindow = 384;  // at most, along each, for a walk in one unit

enum class HandleKind { data, index, misc };

struct Handle {
    HandleKind kind;
    int file;  // index into the schema's files (-1 for misc)
};

int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void setle32(uint8_t *p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A start this backend cannot make: the one stop, with the reason.
[[noreturn]] void refuse(const std::string &text) {
    vnl::stop(vnl::Fault::backendrefused, text.c_str());
}

using Bytes = std::vector<uint8_t>;
using RowKey = std::pair<int, Position>;  // file, position (table: row)

// One change of a unit, applied to the rows at the key wait.
struct Op {
    enum Kind { create, write, remove, link, unlink, insertchild } kind;
    int file = 0;
    Position pos = -1;
    Bytes bytes;                    // create, write, insertchild: the record
    std::optional<Bytes> base;      // write: the record as this program read it
    void *programrecord = nullptr;  // write: the program's buffer, refreshed on a refusal
    bool keyed = false;             // create: also under its key
    // link, unlink, insertchild: the chain.
    int parentfile = -1;
    int linkindex = -1;   // into the child file's links
    int childindex = -1;  // into the parent file's children
    Position parent = -1, before = -1;
};

class PgBackend : public files::Backend {
  public:
    PgBackend(std::string conninfo, const char *schema, const char *fingerprints, RefusalDisplay display)
        : conninfo_(std::move(conninfo)), schematext_(schema), prints_(fingerprints), display_(display) {}

    void start() override {
        if (conn_) return;
        const char *text = schematext_;
        if (!text) refuse("This program carries no description of its files; build it again with vnlc.\n");
        auto schema = files::readschema(text);
        if (!schema)
            refuse("This program's description of its files cannot be read; build it again with vnlc.\n");
        schema_ = std::move(*schema);
        connect();
        const char *volatile description = vnl_layout_description;
        const SchemaCheck check =
            ensureschema(*conn_, schema_, fingerprints(), description ? description : "");
        checked(check);
    }

    // What the start does with the check of the tables: a layout other than
    // the program's, or tables it cannot use, end the program saying why.
    void checked(const SchemaCheck &check) {
        switch (check.state) {
            case SchemaState::ready:
            case SchemaState::built:
                break;
            case SchemaState::otherlayout:
                refuse("The database holds another layout of file '" + check.file +
                       "'.\nNothing was written. vnldata migrate carries the data over to this program.\n");
            case SchemaState::notallowed:
                refuse(
                    "The database holds no tables for this program, and its role may not create them.\n"
                    "vnldata schema builds them, run by the database's owner.\n");
            case SchemaState::failed:
                refuse("The database server refused the tables of this program: " + check.why + "\n");
        }
    }

    int open(const char *name) override {
        start();
        const std::string n = name;
        for (size_t i = 0; i < schema_.files.size(); ++i) {
            const SchemaFile &f = schema_.files[i];
            if (f.istable()) continue;
            if (n == f.name + ".dat") return addhandle({HandleKind::data, static_cast<int>(i)});
            if (n == f.name + ".idx" && f.keylength > 0)
                return addhandle({HandleKind::index, static_cast<int>(i)});
        }
        vnl::stop(vnl::Fault::cantcreate, name);
    }

    int openmisc(int, unsigned) override {
        start();
        // The tables hold the headers and the table entries from the moment
        // they are built: a program never builds misc.dat on a server.
        return addhandle({HandleKind::misc, -1});
    }

    void appendmisc(const void *, int) override {}

    void read(int handle, Position pos, void *record, int size) override {
        const Handle h = handleof(handle, vnl::Fault::readerror);
        if (pos < 0 && h.kind == HandleKind::data) norecord(h);
        if (pos < 0) vnl::stop(vnl::Fault::readerror);
        if (h.kind == HandleKind::misc) return readmisc(pos, record, size);
        if (h.kind != HandleKind::data) vnl::stop(vnl::Fault::readerror);
        const SchemaFile &f = schema_.files[static_cast<size_t>(h.file)];
        if (size != f.recordsize) vnl::stop(vnl::Fault::readerror);
        const Bytes got = relinked(h.file, pos, fetch(h.file, pos));
        std::memcpy(record, got.data(), got.size());
    }

    void write(int handle, Position pos, const void *record, int size) override {
        const Handle h = handleof(handle, vnl::Fault::writeerror);
        if (pos < 0 && h.kind == HandleKind::data) norecord(h);
        if (pos < 0) vnl::stop(vnl::Fault::writeerror);
        int file = h.file;
        Position row = pos;
        if (h.kind == HandleKind::misc) {
            if (!tablerow(pos, size, file, row)) return;  // a header area: the backend's own
        } else if (h.kind != HandleKind::data) {
            vnl::stop(vnl::Fault::writeerror);
        }
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        if (size != f.recordsize) vnl::stop(vnl::Fault::writeerror);
        const auto *p = static_cast<const uint8_t *>(record);
        Bytes bytes(p, p + size);
        // A record made in this unit: its creation takes the new bytes.
        for (Op &op : ops_)
            if ((op.kind == Op::create || op.kind == Op::insertchild) && op.file == file && op.pos == row) {
                op.bytes = bytes;
                overlay_[{file, row}] = bytes;
                return;
            }
        // Written before in this unit: one change, from what was read before.
        for (Op &op : ops_)
            if (op.kind == Op::write && op.file == file && op.pos == row) {
                op.bytes = bytes;
                op.programrecord = const_cast<void *>(record);
                overlay_[{file, row}] = bytes;
                return;
            }
        Op op{Op::write, file, row, bytes, std::nullopt, const_cast<void *>(record)};
        auto b = base_.find({file, row});
        if (b != base_.end()) op.base = b->second;
        ops_.push_back(std::move(op));
        overlay_[{file, row}] = bytes;
    }

    Position create(const RecordFile &file, void *record) override {
        const int f = fileof(file.handle);
        return createop(f, record, false);
    }

    void remove(const RecordFile &file, Position pos, const void *) override {
        if (pos < 0) norecord(handleof(file.handle, vnl::Fault::writeerror));
        const int f = fileof(file.handle);
        Op op{Op::remove, f, pos, {}, std::nullopt, nullptr};
        ops_.push_back(op);
        removed_.insert({f, pos});
        overlay_.erase({f, pos});
    }

    int32_t capacity(const RecordFile &file) override {
        const int f = fileof(file.handle);
        const Rows r = query({"SELECT \"vnl_end\" FROM " + quoted(kHeaderTable) + " WHERE \"file\" = $1",
                              {text(schema_.files[static_cast<size_t>(f)].name)}});
        if (r.rows.empty()) return 0;
        int32_t n = asint4(r.rows[0][0]) / schema_.files[static_cast<size_t>(f)].recordsize;
        for (const Op &op : ops_)
            if (op.kind == Op::create || op.kind == Op::insertchild) ++n;
        return n;
    }

    [[noreturn]] void damaged(int handle, const char *what) override {
        const Handle h = handleof(handle, vnl::Fault::readerror);
        vnl::stop(vnl::Fault::damaged, filename(h).c_str(), what);
    }

    // The file's name in messages, as the embedded files name it.
    std::string filename(const Handle &h) const {
        return h.file < 0 ? std::string("misc.dat") : datname(h.file);
    }
    std::string datname(int file) const { return schema_.files[static_cast<size_t>(file)].name + ".dat"; }

    // A statement on no current record of the file: the same stop as on files.
    [[noreturn]] void norecord(const Handle &h) const {
        vnl::stop(vnl::Fault::norecord, filename(h).c_str());
    }

    void link(const Chain &chain, Position child, void *links, Position parent, void *chainblock) override {
        Op op = chainop(Op::link, chain, child, parent);
        auto *l = static_cast<uint8_t *>(links);
        auto *c = static_cast<uint8_t *>(chainblock);
        if (le32(l) == parent) return;  // a child of it already
        setle32(l, parent);
        setle32(l + 4, -1);
        setle32(l + 8, le32(c + 4));
        if (le32(c) == -1) setle32(c, child);
        setle32(c + 4, child);
        ops_.push_back(op);
    }

    void unlink(const Chain &chain, Position child, void *links, Position parent, void *chainblock) override {
        Op op = chainop(Op::unlink, chain, child, parent);
        auto *l = static_cast<uint8_t *>(links);
        auto *c = static_cast<uint8_t *>(chainblock);
        if (le32(l) != parent) return;  // not in its chain
        if (le32(c) == child) setle32(c, le32(l + 4));
        if (le32(c + 4) == child) setle32(c + 4, le32(l + 8));
        relink(op.file, le32(l + 8), chain.linkoffset + 4, le32(l + 4));  // the previous sibling's next
        relink(op.file, le32(l + 4), chain.linkoffset + 8, le32(l + 8));  // the next one's prev
        setle32(l, -1);
        setle32(l + 4, -1);
        setle32(l + 8, -1);
        ops_.push_back(op);
    }

    Position insertchild(const Chain &chain, Position parent, void *parentrecord, void *child,
                         Position before, Position after) override {
        Op op = chainop(Op::insertchild, chain, -1, parent);
        const SchemaFile &cf = schema_.files[static_cast<size_t>(op.file)];
        const SchemaFile &pf = schema_.files[static_cast<size_t>(op.parentfile)];
        auto *c = static_cast<uint8_t *>(child);
        const Position pos = allocate(op.file, c);
        uint8_t *l = c + cf.links[static_cast<size_t>(op.linkindex)].offset;
        setle32(l, parent);
        setle32(l + 4, after);
        setle32(l + 8, before);
        auto *p =
            static_cast<uint8_t *>(parentrecord) + pf.children[static_cast<size_t>(op.childindex)].offset;
        if (before == -1) setle32(p, pos);
        if (after == -1) setle32(p + 4, pos);
        op.pos = pos;
        op.before = before;
        op.bytes.assign(c, c + cf.recordsize);
        ops_.push_back(op);
        overlay_[{op.file, pos}] = op.bytes;
        return pos;
    }

    Position find(const RecordFile &file, const IndexFile &, const char *key, void *record) override {
        const int f = fileof(file.handle);
        const SchemaFile &sf = schema_.files[static_cast<size_t>(f)];
        const std::string folded = foldedkey(reinterpret_cast<const uint8_t *>(key), sf.keylength);
        if (const Op *mine = unitkeyed(f, folded)) {
            std::memcpy(record, mine->bytes.data(), mine->bytes.size());
            return mine->pos;
        }
        const Rows r = query(
            {"SELECT \"vnl_pos\", " + columnlist(sf) + " FROM " + quoted(sf.name) + " WHERE \"vnl_key\" = $1",
             {bytes(folded)}});
        if (r.rows.empty()) return -1;
        const Position pos = asint4(r.rows[0][0]);
        if (removed_.count({f, pos})) return -1;
        Bytes got = rowbytes(sf, r.rows[0], 1);
        auto o = overlay_.find({f, pos});
        base_[{f, pos}] = got;
        if (o != overlay_.end()) got = o->second;
        std::memcpy(record, got.data(), got.size());
        return pos;
    }

    // A spare position of the program's block: no round trip but when the
    // block is used up.
    Position reserve(const RecordFile &file, const IndexFile &) override {
        const int f = fileof(file.handle);
        if (spare_.empty(f)) place(f, nullptr);
        return takeposition(f);
    }

    // The key's check, the chain's last record and (when the program's
    // block is used up) the next block: one round trip.
    bool insertkeyed(const RecordFile &file, const IndexFile &, const char *key, Position reserved,
                     void *record) override {
        const int f = fileof(file.handle);
        const SchemaFile &sf = schema_.files[static_cast<size_t>(f)];
        const std::string folded = foldedkey(reinterpret_cast<const uint8_t *>(key), sf.keylength);
        if (unitkeyed(f, folded)) return false;
        const Placement p = place(f, &folded);
        // A key stored on the server is taken unless this unit removed its record.
        if (p.keyed && !removed_.count({f, static_cast<Position>(asint8((*p.keyed)[1]))})) return false;
        auto *r = static_cast<uint8_t *>(record);
        setle32(r, -1);
        // The chain's last as the server has it now, or a record this unit
        // made since (the server sets prev from the rows when it stores it).
        setle32(r + 4, pendinglast(f, p.last));
        Op op{Op::create, f, reserved, Bytes(r, r + sf.recordsize), std::nullopt, nullptr};
        op.keyed = true;
        ops_.push_back(op);
        overlay_[{f, reserved}] = op.bytes;
        return true;
    }

    void release(const RecordFile &, Position) override {}

    void removekeyed(const RecordFile &file, const IndexFile &, Position pos, const void *record,
                     const char *) override {
        remove(file, pos, record);
    }

    void commit() override {
        endreads();
        if (committing_ || ops_.empty()) return;
        committing_ = true;
        std::vector<Refusal> refused = apply();
        endchanges();
        committing_ = false;
        for (const Refusal &r : refused) showrefusal(r.text);
    }

    // The records read ahead are of this unit: the next one reads afresh.
    void keywait() override { commit(); }

    void discard() override {
        endreads();
        endchanges();
    }

    void settexts(const char *schema, const char *prints) {
        schematext_ = schema;
        prints_ = prints;
    }

    void beginoperation() override { ++depth_; }
    void endoperation() override { --depth_; }

    uint64_t roundtrips() const { return conn_ ? conn_->roundtrips() + lostroundtrips_ : lostroundtrips_; }

  private:
    struct Refusal {
        std::string text;
    };

    std::string conninfo_;
    const char *schematext_;
    const char *prints_;
    RefusalDisplay display_;
    std::unique_ptr<Connection> conn_;
    Schema schema_;
    std::vector<Handle> handles_;
    std::vector<Op> ops_;
    std::map<RowKey, Bytes> overlay_;                     // the unit's own records
    std::set<RowKey> removed_;                            // removed in this unit
    std::map<RowKey, Bytes> base_;                        // records as this program last read or stored them
    std::map<RowKey, Bytes> window_;                      // records read ahead in this unit
    std::map<RowKey, std::map<int, Position>> relinked_;  // links of siblings an unlink of this unit moved
    std::map<int, int> windowreads_;                      // read-aheads of each file in this unit
    bool committing_ = false;
    bool snapshot_ = false;  // the unit's reads are in one transaction
    int depth_ = 0;
    uint64_t lostroundtrips_ = 0;
    uint64_t units_ = 0;
    SparePositions spare_;  // positions taken from the sequences, not yet handed out
    int unitlog_ = openunitlog();

    void connect() {
        conn_ = std::make_unique<Connection>(conninfo_);
        if (!conn_->ok()) refuse(conn_->problem() + "\n");
        std::string why;
        if (!opensession(why)) refuse("The database server refused the program: " + why + "\n");
    }

    // A new connection after a lost one. Without the lock a migrate may have
    // replaced the tables while the connection was away: the program's
    // layout is checked again.
    void reconnect() {
        lostroundtrips_ += conn_->roundtrips();
        conn_ = std::make_unique<Connection>(conninfo_);
        std::string why;
        if (!conn_->ok() || !opensession(why)) lost();
        checked(comparelayout(*conn_, fingerprints()));
    }

    // The program's lock, taken before any lock timeout is set, so that a
    // migrate under way is waited for whole; then the settings. A lock held
    // by another counter is waited for at most lock_timeout; the statement
    // then fails and the unit is told (never a silent hang).
    bool opensession(std::string &why) {
        conn_->simple("SET client_encoding = 'UTF8'");
        if (!holdprogramlock(*conn_, why)) return false;
        conn_->simple("SET lock_timeout = '3s'");
        conn_->simple("SET statement_timeout = '60s'");
        conn_->simple("SET idle_in_transaction_session_timeout = '10s'");
        return true;
    }

    std::string fingerprints() const { return prints_ ? prints_ : "vnl data layout 1\n"; }

    // A read of the unit. Its first read opens a repeatable-read transaction
    // in the same round trip, so that every record the unit reads is as one
    // moment left it: never half of another counter's unit. The transaction
    // ends at the unit's end (endreads) without a round trip of its own;
    // the unit's changes are stored apart from it (apply). A connection
    // lost at the first read is tried once more on a new one; lost later,
    // the unit cannot go on and the program ends saying so.
    Rows query(const Statement &s) {
        if (committing_) return statement(s);
        if (snapshot_) {
            Rows r = conn_->run(s);
            if (!r.ok() && !conn_->alive()) lost();
            return r;
        }
        const std::vector<Statement> first = {{"BEGIN ISOLATION LEVEL REPEATABLE READ", {}}, s};
        std::vector<Rows> got = conn_->pipeline(first);
        if (!got[1].ok() && !conn_->alive()) {
            reconnect();
            got = conn_->pipeline(first);
            if (!got[1].ok() && !conn_->alive()) lost();
        }
        snapshot_ = got[0].ok();
        return got[1];
    }

    // The end of the unit's reads: its read-ahead goes, and its transaction,
    // which holds no lock and no snapshot while the clerk types.
    void endreads() {
        window_.clear();
        windowreads_.clear();
        if (!snapshot_) return;
        snapshot_ = false;
        if (conn_) conn_->post("ROLLBACK");
    }

    // The end of the unit's changes, stored or dropped.
    void endchanges() {
        ops_.clear();
        overlay_.clear();
        removed_.clear();
        relinked_.clear();
    }

    // A statement outside a unit's transaction; a lost connection is tried
    // once more on a new one, else the program ends saying so.
    Rows statement(const Statement &s) {
        Rows r = conn_->run(s);
        if (r.ok() || conn_->alive()) return r;
        reconnect();
        r = conn_->run(s);
        if (!r.ok() && !conn_->alive()) lost();
        return r;
    }

    // A lock another session has held for lock_timeout: the screen says so
    // and the next key tries again.
    void waitingfor(const std::string &file) {
        const std::string text = "A record of " + file + " is locked by another session: any key tries again";
        display_(text.c_str());
    }

    // A statement that ran longer than statement_timeout: the wait ends, and
    // so does the program.
    [[noreturn]] void waited() {
        discard();
        const std::string server = "the database server " + Connection::hostof(conninfo_);
        fatal(vnl::Fault::cannot, "waited too long for an answer from", server.c_str(),
              "the changes since the last key were not saved.");
    }

    [[noreturn]] void lost() {
        discard();
        const std::string server = "the database server " + Connection::hostof(conninfo_);
        fatal(vnl::Fault::cannot, "lost the connection to", server.c_str(),
              "the changes since the last key were not saved.");
    }

    int addhandle(Handle h) {
        handles_.push_back(h);
        return kFirstHandle + static_cast<int>(handles_.size()) - 1;
    }

    Handle handleof(int handle, vnl::Fault fault) const {
        const int i = handle - kFirstHandle;
        if (i < 0 || i >= static_cast<int>(handles_.size())) vnl::stop(fault);
        return handles_[static_cast<size_t>(i)];
    }

    int fileof(int handle) const {
        const Handle h = handleof(handle, vnl::Fault::writeerror);
        if (h.kind != HandleKind::data) vnl::stop(vnl::Fault::writeerror);
        return h.file;
    }

    Bytes rowbytes(const SchemaFile &f, const std::vector<Value> &row, size_t first) {
        return rowbytes(f, recordcolumns(f), row, first);
    }

    Bytes rowbytes(const SchemaFile &f, const std::vector<Column> &cols, const std::vector<Value> &row,
                   size_t first) {
        Bytes out(static_cast<size_t>(f.recordsize), 0);
        for (size_t i = 0; i < cols.size(); ++i) {
            const Value &v = row[first + i];
            if (!decode(cols[i], f, v ? &*v : nullptr, out.data())) {
                const std::string what = "column " + cols[i].name + " holds a value the record cannot hold";
                vnl::stop(vnl::Fault::damaged, f.name.c_str(), what.c_str());
            }
        }
        return out;
    }

    // A link member of a sibling that an unlink of this unit moves: the
    // server's statements set it when the unit is stored; the unit's own
    // reads see it so at once, as they would in a data file.
    void relink(int file, Position pos, int offset, Position value) {
        if (pos >= 0) relinked_[{file, pos}][offset] = value;
    }
    Bytes relinked(int file, Position pos, Bytes record) const {
        auto r = relinked_.find({file, pos});
        if (r != relinked_.end())
            for (const auto &[offset, value] : r->second) setle32(record.data() + offset, value);
        return record;
    }

    // The record as this unit sees it.
    Bytes fetch(int file, Position pos) {
        auto o = overlay_.find({file, pos});
        if (o != overlay_.end()) return o->second;
        if (!removed_.count({file, pos})) {
            auto w = window_.find({file, pos});
            if (w == window_.end()) {
                readwindow(file, pos);
                w = window_.find({file, pos});
            }
            if (w != window_.end()) {
                base_[{file, pos}] = w->second;
                return w->second;
            }
        }
        // A record deleted (here or at another counter) reads as it was
        // last seen. A copy the program holds of a record read units ago
        // can still name it once other counters changed the chain around
        // it. The files stop with "No record at position" there; a program
        // on a server carries on, and its walk ends at the record.
        auto b = base_.find({file, pos});
        if (b != base_.end()) return b->second;
        return gone(file, pos);
    }

    [[noreturn]] void noposition(int file, Position pos) const {
        vnl::stop(vnl::Fault::freerecord, std::to_string(pos).c_str(), datname(file).c_str());
    }

    // A position this program never read whose row is gone: deleted at
    // another counter (a link in a record read earlier still named it).
    // It reads as a record outside every chain, so that a walk ends there;
    // a write into it is refused as into a deleted record. A position never
    // handed out, or off the records' boundaries, stops as on the files.
    Bytes gone(int file, Position pos) {
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        if (f.istable()) vnl::stop(vnl::Fault::readerror);
        if (pos % f.recordsize != 0) {
            const std::string what = "position " + std::to_string(pos) + " is not on a record boundary (" +
                                     std::to_string(f.recordsize) + "-byte records)";
            vnl::stop(vnl::Fault::damaged, datname(file).c_str(), what.c_str());
        }
        const Rows r = query(
            {"SELECT \"vnl_end\" FROM " + quoted(kHeaderTable) + " WHERE \"file\" = $1", {text(f.name)}});
        if (r.rows.empty()) vnl::stop(vnl::Fault::readerror);
        if (int64_t{pos} + f.recordsize > asint4(r.rows[0][0])) noposition(file, pos);
        Bytes out(static_cast<size_t>(f.recordsize), 0);
        for (const Column &c : recordcolumns(f))
            if (c.chain) std::memset(out.data() + c.offset, 0xFF, 4);
        return out;
    }

    // The record at pos and, in the same statement, the records that follow
    // and precede it along each chain it is on (the file's, and each
    // parent's): the reads a list-editor screen or a walk makes next cost no
    // round trip of their own. They are kept until the unit ends. A unit's
    // first read of a file takes a few records along the file's chain and a
    // screen along the parents' chains; each further read of the file in
    // the unit (the program walks on) twice as many, up to kLongestWindow.
    void readwindow(int file, Position pos) {
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        const int grown = std::min(windowreads_[file]++, 8);
        const int filedepth = std::min(kFileWindow << grown, kLongestWindow),
                  linkdepth = std::min(kWindow << grown, kLongestWindow);
        const bool table = f.istable();
        const Rows r =
            query(table ? Statement{"SELECT \"vnl_row\", " + columnlist(f) + " FROM " + quoted(f.name) +
                                        " WHERE \"vnl_row\" = $1",
                                    {int4(pos)}}
                        : Statement{readaheadsql(f), {int4(pos), int4(filedepth), int4(linkdepth)}});
        if (!r.ok()) vnl::stop(vnl::Fault::readerror);
        const std::vector<Column> cols = recordcolumns(f);
        for (const auto &row : r.rows) {
            const Position at = asint4(row[0]);
            const RowKey k{file, at};
            if (!removed_.count(k) && !overlay_.count(k) && !window_.count(k))
                window_[k] = rowbytes(f, cols, row, 1);
        }
    }

    // A table row of misc.dat at pos with the size of its record.
    bool tablerow(Position pos, int size, int &file, Position &row) const {
        for (size_t i = 0; i < schema_.files.size(); ++i) {
            const SchemaFile &f = schema_.files[i];
            if (!f.istable() || pos < f.miscoff) continue;
            const int64_t at = static_cast<int64_t>(pos) - f.miscoff;
            if (at >= static_cast<int64_t>(f.tablesize) * f.recordsize) continue;
            if (at % f.recordsize != 0 || size != f.recordsize) return false;
            file = static_cast<int>(i);
            row = static_cast<Position>(at / f.recordsize);
            return true;
        }
        return false;
    }

    void readmisc(Position pos, void *record, int size) {
        int file = -1;
        Position row = -1;
        if (tablerow(pos, size, file, row)) {
            const Bytes got = fetch(file, row);
            std::memcpy(record, got.data(), got.size());
            return;
        }
        // A file's header, as misc.dat would hold it.
        for (const SchemaFile &f : schema_.files) {
            const int area = f.keylength > 0 ? 16 : 12;
            if (f.istable() || pos < f.miscoff || pos + size > f.miscoff + area) continue;
            const Rows r =
                query({"SELECT \"freerecord\", \"firstrecord\", \"lastrecord\", \"freepage\" FROM " +
                           quoted(kHeaderTable) + " WHERE \"file\" = $1",
                       {text(f.name)}});
            if (r.rows.empty()) vnl::stop(vnl::Fault::readerror);
            uint8_t header[16];
            for (int i = 0; i < 4; ++i) setle32(header + 4 * i, asint4(r.rows[0][static_cast<size_t>(i)]));
            std::memcpy(record, header + (pos - f.miscoff), static_cast<size_t>(size));
            return;
        }
        vnl::stop(vnl::Fault::readerror);
    }

    // A new position of the file, and its record's prev set to the file's
    // last record as the server has it now.
    Position allocate(int file, uint8_t *record) {
        const Placement p = place(file, nullptr);
        setle32(record, -1);
        setle32(record + 4, pendinglast(file, p.last));
        return takeposition(file);
    }

    // The file's last record as the server has it now, a new block of
    // positions when the program's is used up (the sequence hands them out
    // at once and for good, with no transaction and no wait for the disk of
    // its own; the header's vnl_end follows when a record is stored) and,
    // with a key, the row stored under it.
    Placement place(int file, const std::string *key) {
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        const int32_t block = spare_.empty(file) ? spare_.nextblock(file) : 0;
        const Rows r = query(placementstatement(f, block, key));
        if (r.sqlstate == "57014") waited();
        Placement p = readplacement(r);
        if (!r.ok() || !p.header) vnl::stop(vnl::Fault::writeerror);
        spare_.add(file, p.fresh);
        return p;
    }

    // The next spare position of the file, handed out for good.
    Position takeposition(int file) {
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        if (spare_.empty(file)) vnl::stop(vnl::Fault::writeerror);
        const int64_t pos = spare_.take(file);
        if (pos > INT32_MAX - f.recordsize) vnl::stop(vnl::Fault::writeerror);  // past 2 GiB of records
        return static_cast<Position>(pos);
    }

    // The unit's own keyed record of the file under the folded key, if any.
    const Op *unitkeyed(int file, const std::string &folded) const {
        const SchemaFile &sf = schema_.files[static_cast<size_t>(file)];
        for (auto it = ops_.rbegin(); it != ops_.rend(); ++it)
            if (it->kind == Op::create && it->keyed && it->file == file && !removed_.count({file, it->pos}) &&
                foldedkey(it->bytes.data() + sf.keyoffset, sf.keylength) == folded)
                return &*it;
        return nullptr;
    }

    Position pendinglast(int file, Position stored) const {
        Position last = stored;
        for (const Op &op : ops_)
            if ((op.kind == Op::create || op.kind == Op::insertchild) && op.file == file) last = op.pos;
        return last;
    }

    Position createop(int file, void *record, bool keyed) {
        auto *r = static_cast<uint8_t *>(record);
        const Position pos = allocate(file, r);
        const SchemaFile &f = schema_.files[static_cast<size_t>(file)];
        Op op{Op::create, file, pos, Bytes(r, r + f.recordsize), std::nullopt, nullptr};
        op.keyed = keyed;
        ops_.push_back(op);
        overlay_[{file, pos}] = op.bytes;
        return pos;
    }

    Op chainop(Op::Kind kind, const Chain &chain, Position child, Position parent) {
        Op op{kind, fileof(chain.child.handle), child, {}, std::nullopt, nullptr};
        op.parentfile = fileof(chain.parentfile);
        op.parent = parent;
        const SchemaFile &cf = schema_.files[static_cast<size_t>(op.file)];
        const SchemaFile &pf = schema_.files[static_cast<size_t>(op.parentfile)];
        for (size_t i = 0; i < cf.links.size(); ++i)
            if (cf.links[i].offset == chain.linkoffset && cf.links[i].parent == pf.name)
                op.linkindex = static_cast<int>(i);
        for (size_t i = 0; i < pf.children.size(); ++i)
            if (pf.children[i].offset == chain.chainoffset && pf.children[i].child == cf.name)
                op.childindex = static_cast<int>(i);
        if (op.linkindex < 0 || op.childindex < 0)
            vnl::stop(vnl::Fault::damaged, cf.name.c_str(),
                      "a link between files the description does not link");
        return op;
    }

    struct LogTag {
        const char *kind = nullptr;  // "put", "del", "row"; null: not logged
        std::string table;
    };
    // One try at storing a unit, and what the server answered.
    struct Attempt {
        std::vector<Statement> batch;
        std::vector<int> checked;           // statements whose 0 rows mean a refusal
        std::vector<size_t> opofstatement;  // the op behind each statement
        std::vector<LogTag> tags;
        std::vector<Rows> got;
        std::string state, why;  // of the first statement that failed (empty: committed)
        size_t failedop = SIZE_MAX;
        bool keyconstraint = false;  // a unique key, not a position, was taken
    };
    Attempt attempt(const std::vector<bool> &dropped);
    void committed(const Attempt &t, const std::vector<bool> &dropped, std::vector<Refusal> &refused);
    std::vector<Refusal> apply();
    std::vector<LogTag> logtags(std::vector<Statement> &batch) const;
    void writeunitlog(const std::string &text);
    void statements(const Op &op, std::vector<Statement> &out, std::vector<int> &checked);
    std::string refusaltext(const Op &op);
    void showrefusal(const std::string &text) {
        // At the program's exit the screen is gone: the unit log and the
        // row as the other counter left it are all there is to show.
        if (!exiting_) display_(text.c_str());
    }

  public:
    // The program's end: a normal exit stores the last unit, as a key wait
    // would; any other end leaves it to the server to forget.
    void atexit(int status) {
        exiting_ = true;
        if (status == 0 && conn_) commit();
    }

  private:
    bool exiting_ = false;

    // vnl::stop(), except in the exit handler, where the program is ending
    // already: the message, and the end without a second exit().
    [[noreturn]] void fatal(vnl::Fault fault, const char *a, const char *b, const char *c) {
        if (!exiting_) vnl::stop(fault, a, b, c);
        std::fputs(vnl::faulttext(fault, a, b, c), stdout);
        std::fflush(stdout);
        _exit(1);
    }
};

// --- the statements of each operation --------------------------------------

std::string q(const std::string &name) {
    return quoted(name);
}

void PgBackend::statements(const Op &op, std::vector<Statement> &out, std::vector<int> &checked) {
    const SchemaFile &f = schema_.files[static_cast<size_t>(op.file)];
    switch (op.kind) {
        case Op::create:
            return unitsql::create(f, op.pos, op.bytes, op.keyed, out);
        case Op::write:
            if (auto s = unitsql::write(f, op.pos, op.bytes, op.base)) {
                checked.push_back(static_cast<int>(out.size()));
                out.push_back(std::move(*s));
            }
            return;
        case Op::remove:
            return unitsql::remove(f, op.pos, out);
        case Op::link:
        case Op::unlink:
        case Op::insertchild:
            break;
    }
    const SchemaFile &pf = schema_.files[static_cast<size_t>(op.parentfile)];
    const unitsql::ChainNames c = unitsql::chainnames(f, pf, op.linkindex, op.childindex);
    if (op.kind == Op::unlink) return unitsql::unlink(c, op.pos, op.parent, out);
    if (op.kind == Op::link) return unitsql::link(c, op.pos, op.parent, out);
    unitsql::insertchild(f, c, op.pos, op.parent, op.before, op.bytes, out);
}

std::string PgBackend::refusaltext(const Op &op) {
    const SchemaFile &f = schema_.files[static_cast<size_t>(op.file)];
    const char *id = f.istable() ? "\"vnl_row\"" : "\"vnl_pos\"";
    const Rows r =
        query({"SELECT " + columnlist(f) + " FROM " + q(f.name) + " WHERE " + id + " = $1", {int4(op.pos)}});
    if (!r.ok() || r.rows.empty()) return "This record was deleted at another counter";
    // The program's record shows what the other counter stored.
    const Bytes now = rowbytes(f, r.rows[0], 0);
    base_[{op.file, op.pos}] = now;
    if (op.programrecord) std::memcpy(op.programrecord, now.data(), now.size());
    return "This record was changed at another counter";
}

// What a statement of a unit changes, for the unit log: the rows it puts
// (inserts or updates) or deletes in a record file's table, or the entries
// of a table it writes. Such statements are given RETURNING "vnl_pos" (or
// "vnl_row"), "vnl_version".
std::vector<PgBackend::LogTag> PgBackend::logtags(std::vector<Statement> &batch) const {
    std::vector<LogTag> tags(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        std::string &sql = batch[i].sql;
        const char *kind = nullptr;
        size_t at = 0;
        if (sql.rfind("INSERT INTO \"", 0) == 0) kind = "put", at = 12;
        if (sql.rfind("UPDATE \"", 0) == 0) kind = "put", at = 7;
        if (sql.rfind("DELETE FROM \"", 0) == 0) kind = "del", at = 12;
        if (!kind) continue;
        const size_t end = sql.find('"', at + 1);
        const std::string table = sql.substr(at + 1, end - at - 1);
        // "UPDATE "box" t SET ...": the alias, when the statement has one.
        std::string alias;
        const size_t word = end + 2, space = sql.find(' ', word);
        if (space != std::string::npos && sql.compare(word, space - word, "SET") != 0 &&
            sql.compare(word, space - word, "VALUES") != 0 && sql.compare(word, space - word, "WHERE") != 0 &&
            sql[word] != '(')
            alias = sql.substr(word, space - word) + ".";
        for (const SchemaFile &f : schema_.files)
            if (f.name == table) {
                tags[i] = {f.istable() ? "row" : kind, table};
                sql += " RETURNING " + alias + (f.istable() ? "\"vnl_row\", " : "\"vnl_pos\", ") + alias +
                       "\"vnl_version\"";
            }
    }
    return tags;
}

void PgBackend::writeunitlog(const std::string &text) {
    if (unitlog_ < 0) return;
    // One write: the units of several programs never interleave in the log.
    const ssize_t put = ::write(unitlog_, text.data(), text.size());
    (void)put;
}

// One attempt at storing the unit: the statements of every operation not
// dropped, between BEGIN and COMMIT, sent as one pipeline.
PgBackend::Attempt PgBackend::attempt(const std::vector<bool> &dropped) {
    Attempt t;
    t.batch = {{"BEGIN ISOLATION LEVEL SERIALIZABLE", {}}};
    t.opofstatement.push_back(SIZE_MAX);
    for (size_t i = 0; i < ops_.size(); ++i) {
        if (dropped[i]) continue;
        statements(ops_[i], t.batch, t.checked);
        t.opofstatement.resize(t.batch.size(), i);
    }
    t.batch.push_back({"COMMIT", {}});
    t.opofstatement.push_back(SIZE_MAX);
    t.tags = logtags(t.batch);  // one per statement, COMMIT included
    t.got = conn_->pipeline(t.batch);
    for (size_t i = 0; i < t.got.size(); ++i)
        if (!t.got[i].ok()) {
            t.state = t.got[i].sqlstate;
            t.why = t.got[i].error;
            // The server names the unique constraint on "vnl_key" <table>_vnl_key_key.
            const std::string &c = t.got[i].constraint;
            t.keyconstraint = c.size() > 12 && c.compare(c.size() - 12, 12, "_vnl_key_key") == 0;
            t.failedop = t.opofstatement[i];
            break;
        }
    return t;
}

// After the server committed: what this program read and stored is the base
// of its next writes; the unit log; the refused writes, each with the
// message its clerk sees.
void PgBackend::committed(const Attempt &t, const std::vector<bool> &dropped, std::vector<Refusal> &refused) {
    for (size_t i = 0; i < ops_.size(); ++i) {
        const Op &op = ops_[i];
        if (dropped[i]) continue;
        if (op.kind == Op::write || op.kind == Op::create || op.kind == Op::insertchild)
            base_[{op.file, op.pos}] = op.bytes;
        if (op.kind == Op::remove) base_.erase({op.file, op.pos});
    }
    std::string log = "unit " + std::to_string(getpid()) + " " + std::to_string(++units_) + "\n";
    for (size_t i = 0; i < t.got.size(); ++i)
        if (t.tags[i].kind)
            for (const auto &row : t.got[i].rows)
                log += std::string(t.tags[i].kind) + " " + t.tags[i].table + " " +
                       std::to_string(asint4(row[0])) + " " + std::to_string(asint8(row[1])) + "\n";
    log += "end\n";
    for (int at : t.checked) {
        if (t.got[static_cast<size_t>(at)].affected != 0) continue;
        const Op &op = ops_[t.opofstatement[static_cast<size_t>(at)]];
        const SchemaFile &f = schema_.files[static_cast<size_t>(op.file)];
        log += "refused " + std::to_string(getpid()) + " " + f.name + " " + std::to_string(op.pos) + "\n";
        refused.push_back({refusaltext(op)});
    }
    writeunitlog(log);
}

std::vector<PgBackend::Refusal> PgBackend::apply() {
    std::vector<Refusal> refused;
    std::vector<bool> dropped(ops_.size(), false);
    for (int tries = 0;; ++tries) {
        const Attempt t = attempt(dropped);
        if (t.state.empty()) {
            committed(t, dropped, refused);
            return refused;
        }
        conn_->simple("ROLLBACK");
        if (!conn_->alive()) lost();
        if ((t.state == "40001" || t.state == "40P01") && tries < kSerializationRetries) {
            backoff(tries);
            continue;
        }
        if (t.state == "23505" && t.keyconstraint && t.failedop < ops_.size() && !dropped[t.failedop]) {
            // The key was taken at another counter between the prompt and the
            // key wait: this record is not stored, the rest of the unit is.
            dropped[t.failedop] = true;
            refused.push_back({"This key was taken at another counter; the record was not stored"});
            continue;
        }
        if (t.state == "55P03") {
            // A row this unit changes is locked by another session (an open
            // transaction in psql, say): the clerk is told, and any key tries
            // again; the unit is kept meanwhile.
            waitingfor(t.failedop < ops_.size()
                           ? schema_.files[static_cast<size_t>(ops_[t.failedop].file)].name
                           : "");
            continue;
        }
        if (t.state == "57014") waited();
        discard();
        const std::string server = "the database server " + Connection::hostof(conninfo_);
        fatal(vnl::Fault::cannot, "could not store the changes on", server.c_str(), t.why.c_str());
    }
}

PgBackend *instance = nullptr;

// VNL_UNIT_LOG names a file that gets, after each unit the server committed,
// the rows it changed with their new versions (for the campaigns that check
// that no committed change is lost).
int openunitlog() {
    const char *path = std::getenv("VNL_UNIT_LOG");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// A wait of a few random milliseconds, longer with each attempt, so that
// counters whose units collided do not collide again at once.
void backoff(int attempt) {
    static thread_local unsigned seed = static_cast<unsigned>(std::random_device{}());
    const int ceiling = std::min(2 + 3 * attempt, 60);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(1 + static_cast<int>(rand_r(&seed) % static_cast<unsigned>(ceiling))));
}

}  // namespace

files::Backend *databasebackend() {
    const char *conninfo = std::getenv("VNL_DATABASE");
    if (!conninfo || !*conninfo) return nullptr;
    // The weak constants are read once, here (null in a program built
    // without them).
    const char *volatile schema = vnl_layout_schema;
    const char *volatile prints = vnl_layout_fingerprint;
    static PgBackend backend{conninfo, schema, prints, showunitmessage};
    instance = &backend;
    on_exit([](int status, void *) { instance->atexit(status); }, nullptr);
    return &backend;
}

std::unique_ptr<files::Backend> makebackend(const std::string &conninfo, const std::string &schema,
                                            const std::string &fingerprints, RefusalDisplay display) {
    // The texts live as long as the backend.
    struct Owned final : PgBackend {
        Owned(const std::string &c, std::string s, std::string p, RefusalDisplay d)
            : PgBackend(c, nullptr, nullptr, d), schema(std::move(s)), prints(std::move(p)) {
            settexts(schema.c_str(), prints.c_str());
        }
        std::string schema, prints;
    };
    return std::make_unique<Owned>(conninfo, schema, fingerprints, display);
}

}  // namespace vnl::pgsql

namespace vnl::files {

Backend *serverbackend() {
    return vnl::pgsql::databasebackend();
}

}  // namespace vnl::files

namespace vnl::pgsql {

uint64_t roundtrips(const files::Backend &backend) {
    const auto *b = dynamic_cast<const PgBackend *>(&backend);
    return b ? b->roundtrips() : 0;
}

}  // namespace vnl::pgsql

extern "C" uint64_t vnl_pgsql_roundtrips(void) {
    return vnl::pgsql::instance ? vnl::pgsql::instance->roundtrips() : 0;
}

// A strong reference from the runtime's start-up brings this object (and so
// serverbackend()) into every program linked with the library.
extern "C" const int vnl_pgsql_linked = 1;
