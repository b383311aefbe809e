// database.cpp - vnldata's reading and writing of a program's tables on a
// server (see database.h).
#include "database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pg_codec.h"
#include "pg_connection.h"
#include "pg_schema.h"
#include "walklayout.h"

namespace vnl::data {

namespace {

using pgsql::Connection;
using pgsql::quoted;
using pgsql::Rows;
using pgsql::Statement;

// The tables there and of this layout (made when missing and `build`, with
// the description's text).
bool schemaready(Connection &c, const Layout &l, bool build, std::string &why,
                 const std::string &description = {}) {
    const files::Schema schema = schemaof(l);
    // to_regclass answers null for an unknown name instead of raising an error, so a database
    // without the layout table gives false here and gets the explanation below, not a server
    // error.
    if (!build) {
        const Rows r =
            c.run(std::string("SELECT to_regclass('public.") + pgsql::kLayoutTable + "') IS NOT NULL");
        // The comma operator sets why and then yields false; the failure returns further down use
        // the same idiom.
        if (!r.ok()) return why = r.error, false;
        if (r.rows.empty() || !pgsql::asbool(r.rows[0][0]))
            return why = "the database holds no tables of a program (vnldata schema makes them)", false;
    }
    const pgsql::SchemaCheck check = pgsql::ensureschema(c, schema, layout::layouttext(l), description);
    switch (check.state) {
        case pgsql::SchemaState::ready:
        case pgsql::SchemaState::built:
            return true;
        case pgsql::SchemaState::otherlayout:
            why = "the database holds another layout of file '" + check.file +
                  "' than the description (vnldata migrate carries data over)";
            return false;
        case pgsql::SchemaState::notallowed:
            why =
                "the database holds no tables of this program and this role may not make them "
                "(vnldata schema, run by the database's owner, makes them)";
            return false;
        case pgsql::SchemaState::failed:
            break;
    }
    // Reached through the failed state only, where check.why carries the reason; the other states
    // have returned above.
    why = "the server refused the tables: " + check.why;
    return false;
}

// Decodes one result row into the record at `out`. The record's columns start at index `first`;
// loadrecords passes 1 because its SELECT lists put the row number or position ahead of
// columnlist. The row must therefore hold first + cols.size() values in the order of
// recordcolumns. An SQL null reaches decode as a null pointer. On failure the record may be half
// written, so the caller must drop it.
bool decoderow(const files::SchemaFile &f, const std::vector<pgsql::Value> &row, size_t first, uint8_t *out,
               std::string &why) {
    const std::vector<pgsql::Column> cols = pgsql::recordcolumns(f);
    for (size_t i = 0; i < cols.size(); ++i) {
        const auto &v = row[first + i];
        if (!pgsql::decode(cols[i], f, v ? &*v : nullptr, out)) {
            why = "table " + f.name + ": column " + cols[i].name + " holds a value the record cannot hold";
            return false;
        }
    }
    return true;
}

// Binds each column of the record to `s` and returns the matching placeholders, each led by a
// comma. Numbers come from the size of s.params after each push, so they continue from what is
// already bound: with one parameter present and two columns the result is ", $2, $3". Called on an
// empty list it gives ", $1, $2", and the caller cuts the first two characters.
std::string placeholders(Statement &s, const files::SchemaFile &f, const uint8_t *record) {
    std::string list;
    for (const pgsql::Column &c : pgsql::recordcolumns(f)) {
        s.params.push_back({pgsql::encode(c, f, record), pgsql::sqltypeoid(c.type)});
        list += ", $" + std::to_string(s.params.size());
    }
    return list;
}

}  // namespace

// Must run before any other statement on the connection, so that text travels as UTF-8 whatever
// the server's default is. A connection that failed to open ends here with its own problem as the
// reason.
bool connectdatabase(Connection &c, std::string &why) {
    if (c.ok()) return c.simple("SET client_encoding = 'UTF8'") || (why = c.problem(), false);
    why = c.problem();
    return false;
}

// Opens its own connection and refuses to build missing tables, so a mere read does not set up a
// database. The reading itself is left to loadrecords, which expects a transaction to be open
// already.
bool loaddatabase(const Layout &l, const std::string &conninfo, DirImage &out, std::string &why,
                  std::map<std::string, std::set<int32_t>> *positions) {
    Connection c(conninfo);
    if (!connectdatabase(c, why) || !schemaready(c, l, false, why)) return false;
    // One snapshot for every table: the export is of one moment.
    if (!c.simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return why = c.problem(), false;
    if (!loadrecords(c, l, out, why, positions)) return false;
    // The image is complete by now and the transaction was read only, so the outcome of COMMIT
    // changes nothing for the caller.
    c.simple("COMMIT");
    return true;
}

// Gathers everything in local buffers and hands them to `out` only after the last file, so a
// failed load leaves `out` as it was. `positions`, if given, is filled while rows arrive and may
// be partial after a failure. No transaction is started here: without one around the call, the
// tables could be read at different moments and their links disagree.
bool loadrecords(Connection &c, const Layout &l, DirImage &out, std::string &why,
                 std::map<std::string, std::set<int32_t>> *positions) {
    const files::Schema schema = schemaof(l);
    // Bytes that no table row or header field overwrites keep this 0xFF fill.
    Bytes misc(static_cast<size_t>(l.miscsize), 0xFF);
    std::map<std::string, Bytes> dats;
    for (const files::SchemaFile &f : schema.files) {
        const std::string cols = pgsql::columnlist(f);
        if (f.istable()) {
            const Rows r = c.run("SELECT \"vnl_row\", " + cols + " FROM " + quoted(f.name) + " ORDER BY 1");
            if (!r.ok()) return why = r.error, false;
            for (const auto &row : r.rows) {
                const int32_t i = pgsql::asint4(row[0]);
                // Worked out in 64 bits, so a wild row number cannot overflow before the range
                // check sees it. With miscoff 100 and recordsize 20, row 3 takes bytes 160 to 179.
                const int64_t at = int64_t{f.miscoff} + int64_t{i} * f.recordsize;
                if (i < 0 || i >= f.tablesize || at + f.recordsize > static_cast<int64_t>(misc.size()))
                    return why = "table " + f.name + " has a row " + std::to_string(i) + " it cannot have",
                           false;
                if (!decoderow(f, row, 1, misc.data() + at, why)) return false;
            }
            continue;
        }
        // A file that is not a table has exactly one header row; its end value sizes the data
        // buffer before any record is placed in it.
        const Rows h = c.run(std::string("SELECT \"firstrecord\", \"lastrecord\", \"vnl_end\" FROM ") +
                                 quoted(pgsql::kHeaderTable) + " WHERE \"file\" = $1",
                             {pgsql::text(f.name)});
        if (!h.ok() || h.rows.size() != 1) return why = "no header row of file " + f.name, false;
        const int32_t end = pgsql::asint4(h.rows[0][2]);
        // The end must fall on a record boundary: with recordsize 20, 60 leaves room for positions
        // 0, 20 and 40, while 50 is refused.
        if (end < 0 || end % f.recordsize != 0)
            return why = "the header of file " + f.name + " is damaged", false;
        // The free list stays empty: a server never hands a position out twice.
        uint8_t *header = misc.data() + f.miscoff;
        put32(header + format::HEADER_FREERECORD, -1);
        put32(header + format::HEADER_FIRSTRECORD, pgsql::asint4(h.rows[0][0]));
        put32(header + format::HEADER_LASTRECORD, pgsql::asint4(h.rows[0][1]));
        Bytes &dat = dats[f.name];
        // Positions without a row stay as zeroed gaps. They must remain, since records link to
        // each other by byte position and closing a gap would break the links.
        dat.assign(static_cast<size_t>(end), 0);
        const Rows r = c.run("SELECT \"vnl_pos\", " + cols + " FROM " + quoted(f.name));
        if (!r.ok()) return why = r.error, false;
        for (const auto &row : r.rows) {
            const int32_t pos = pgsql::asint4(row[0]);
            // The whole record must fit before the end: with end 60 and recordsize 20, position 40
            // is the last one accepted.
            if (pos < 0 || pos % f.recordsize != 0 || int64_t{pos} + f.recordsize > end)
                return why = "table " + f.name + " has a record at " + std::to_string(pos) + " past its end",
                       false;
            if (!decoderow(f, row, 1, dat.data() + pos, why)) return false;
            // The image alone cannot tell a zeroed gap from a record, so this set is what
            // checkdatabase relies on to know which positions are real.
            if (positions) (*positions)[f.name].insert(pos);
        }
    }
    out.misc.hold(std::move(misc));
    for (auto &[name, bytes] : dats) out.dat[name].hold(std::move(bytes));
    return true;
}

// Builds the statements that write the image, without sending them or opening a transaction.
// Tables get UPDATEs of rows that must already exist; other files get INSERTs, then their sequence
// and header row.
std::vector<Statement> storestatements(const Layout &l, const DirImage &image) {
    const files::Schema schema = schemaof(l);
    std::vector<Statement> batch;
    for (size_t n = 0; n < schema.files.size(); ++n) {
        const files::SchemaFile &f = schema.files[n];
        // schemaof must keep the files in the order of the layout, because the two descriptions
        // are paired by index.
        const File &lf = l.files[n];
        const std::string table = quoted(f.name), cols = pgsql::columnlist(f);
        if (f.istable()) {
            // The row number is a plain count, so liverecords has to return the table's rows in
            // order from 0 with none left out.
            int32_t row = 0;
            for (const uint8_t *r : liverecords(lf, image)) {
                // For two columns a and b this becomes SET (a, b) = ROW($1, $2) WHERE "vnl_row" =
                // $3. ROW is spelled out because PostgreSQL does not take a single value in bare
                // parentheses for a column list.
                Statement s{"UPDATE " + table + " SET (" + cols + ") = ROW(", {}};
                s.sql += placeholders(s, f, r).substr(2);
                s.params.push_back(pgsql::int4(row++));
                s.sql += ") WHERE \"vnl_row\" = $" + std::to_string(s.params.size());
                batch.push_back(std::move(s));
            }
            continue;
        }
        const View &dat = image.dat.at(lf.name);
        // Only records on the live chain are sent, each under its old byte position, so the links
        // inside the records and the header stay valid unchanged.
        for (int32_t pos : livechain(lf, image)) {
            const uint8_t *r = dat.data() + pos;
            Statement s{"INSERT INTO " + table + " (\"vnl_pos\", " + cols +
                            (f.keylength ? ", \"vnl_key\"" : "") + ") VALUES ($1",
                        {pgsql::int4(pos)}};
            s.sql += placeholders(s, f, r);
            // The folded key is derived from the record's own bytes and goes in a separate column;
            // loadrecords does not read it back. With two record columns the key is $4, after the
            // position and the columns.
            if (f.keylength) {
                s.params.push_back(pgsql::bytes(pgsql::foldedkey(r + f.keyoffset, f.keylength)));
                s.sql += ", $" + std::to_string(s.params.size());
            }
            batch.push_back({s.sql + ")", s.params});
        }
        // The next position the programs take lies past the stored records.
        if (dat.size() != 0)
            batch.push_back({"SELECT setval($1::regclass, $2)",
                             {pgsql::text(quoted(pgsql::positionsequence(f))),
                              pgsql::int8(static_cast<int64_t>(dat.size()) / f.recordsize)}});
        // The end is the full length of the data, gaps included, so that every stored position
        // passes the range check in loadrecords. The free list is written as empty because its
        // records were not inserted.
        batch.push_back(
            {std::string("UPDATE ") + quoted(pgsql::kHeaderTable) +
                 " SET \"freerecord\" = -1, \"firstrecord\" = $2, \"lastrecord\" = $3, \"vnl_end\" = $4"
                 " WHERE \"file\" = $1",
             {pgsql::text(f.name), pgsql::int4(image.header(lf, format::HEADER_FIRSTRECORD)),
              pgsql::int4(image.header(lf, format::HEADER_LASTRECORD)),
              pgsql::int4(static_cast<int32_t>(dat.size()))}});
    }
    return batch;
}

// Result i belongs to statement i, even after a failure. Statements go out in slices, so 10000 of
// them travel as 4096, 4096 and 1808. This rests on the connection returning one result for each
// statement.
std::vector<Rows> pipelined(Connection &c, const std::vector<Statement> &statements) {
    constexpr size_t kPipeline = 4096;
    std::vector<Rows> out;
    out.reserve(statements.size());
    for (size_t at = 0; at < statements.size(); at += kPipeline) {
        const auto first = statements.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last =
            statements.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPipeline, statements.size()));
        for (Rows &r : c.pipeline(std::vector<Statement>(first, last))) out.push_back(std::move(r));
        // Looks only at the results of the slice just added; one failure there keeps the later
        // slices from being sent.
        if (!std::all_of(out.end() - (last - first), out.end(), [](const Rows &r) { return r.ok(); })) break;
    }
    Rows unsent;
    unsent.error = "not sent: a statement before it failed";
    out.resize(statements.size(), unsent);
    return out;
}

// Import is all or nothing: the tables are made if missing, files with records already in them are
// refused, and the rest runs as one transaction.
bool storedatabase(const Layout &l, const DirImage &image, const std::string &conninfo,
                   const std::string &description, std::string &why) {
    Connection c(conninfo);
    if (!connectdatabase(c, why) || !schemaready(c, l, true, why, description)) return false;
    for (const File &f : l.files) {
        // Tables are exempt from the emptiness test, since their rows exist beforehand and are
        // overwritten by UPDATE.
        if (f.istable()) continue;
        const Rows held = c.run("SELECT EXISTS (SELECT 1 FROM " + quoted(f.name) + ")");
        if (!held.ok() || held.rows.empty())
            return why = "the server refused the records: " + held.error, false;
        if (pgsql::asbool(held.rows[0][0]))
            return why = "the database already holds records of " + f.name + ": import fills empty tables",
                   false;
    }
    // BEGIN and COMMIT are part of the batch, so a single transaction spans all slices of
    // pipelined.
    std::vector<Statement> batch = {{"BEGIN ISOLATION LEVEL SERIALIZABLE", {}}};
    for (Statement &s : storestatements(l, image)) batch.push_back(std::move(s));
    batch.push_back({"COMMIT", {}});
    const std::vector<Rows> got = pipelined(c, batch);
    for (size_t i = 0; i < got.size(); ++i)
        if (!got[i].ok()) {
            // If a slice failed, the COMMIT may not have been sent, so the transaction has to be
            // ended here. The first failed result is reported because those after it only follow
            // from it.
            c.simple("ROLLBACK");
            why = "the server refused the records: " + got[i].error;
            return false;
        }
    return true;
}

namespace {

// Prints findings as they come and counts those that are real damage. A suspicious one is printed
// but leaves the count, and so the exit status of checkdatabase, alone.
struct Findings {
    int damage = 0;
    void report(const std::string &file, int32_t pos, const std::string &what, bool suspicious = false) {
        std::printf("%s at %ld: %s%s\n", file.c_str(), static_cast<long>(pos), what.c_str(),
                    suspicious ? " (suspicious)" : "");
        if (!suspicious) ++damage;
    }
};

// Walks a chain from `first` by the next member at `nextat`, checking each
// record's back link at `prevat` (and its parent member at `ptrat` against
// `parent` when ptrat >= 0); returns the records reached.
std::set<int32_t> walk(const std::string &name, const View &dat, const std::set<int32_t> &rows, int32_t first,
                       int32_t last, int nextat, int prevat, int ptrat, int32_t parent, Findings &out) {
    // A position is looked up in `rows` before any of its bytes are read, so a bad link is
    // reported and not followed out of the data. For an empty chain `first` is -1, the loop is
    // skipped and `last` must be -1 too.
    std::set<int32_t> seen;
    int32_t prev = -1;
    for (int32_t at = first; at != -1;) {
        if (!rows.count(at)) {
            out.report(name, prev, "links to " + std::to_string(at) + ", which is no record");
            return seen;
        }
        // With 0 linking to 20 and 20 back to 0, the second visit to 0 fails to insert and stops a
        // walk that would otherwise not end.
        if (!seen.insert(at).second) {
            out.report(name, at, "the chain runs in a cycle");
            return seen;
        }
        // `prev` is still -1 at the first record, so that record's back link has to be -1.
        if (le32(dat, at + prevat) != prev)
            out.report(name, at,
                       "its back link is " + std::to_string(le32(dat, at + prevat)) + ", not " +
                           std::to_string(prev));
        if (ptrat >= 0 && le32(dat, at + ptrat) != parent)
            out.report(name, at,
                       "is on the chain of " + std::to_string(parent) + " but names " +
                           std::to_string(le32(dat, at + ptrat)) + " as its parent");
        prev = at;
        at = le32(dat, at + nextat);
    }
    // Compared only when the chain ran out at -1; after a bad link or a cycle the last record
    // reached says nothing about the end.
    if (prev != last)
        out.report(name, prev, "is the chain's last record, but the chain's last is " + std::to_string(last));
    return seen;
}

}  // namespace

// Returns 0 when no damage is found, 1 when there is some, and 2 when the database could not be
// loaded. The checks run on the loaded snapshot, so programs writing meanwhile cannot cause false
// findings.
int checkdatabase(const Layout &l, const std::string &conninfo) {
    DirImage image;
    std::map<std::string, std::set<int32_t>> rows;
    std::string why;
    if (!loaddatabase(l, conninfo, image, why, &rows)) {
        std::fprintf(stderr, "vnldata: %s\n", why.c_str());
        return 2;
    }
    Findings out;
    size_t records = 0;
    for (const File &f : l.files) {
        if (f.istable()) continue;
        const std::set<int32_t> &mine = rows[f.name];
        records += mine.size();
        // The two -1 arguments turn off the parent check, as a file's own chain has no parent
        // record.
        const std::set<int32_t> seen =
            walk(f.name, image.dat[f.name], mine, image.header(f, format::HEADER_FIRSTRECORD),
                 image.header(f, format::HEADER_LASTRECORD), format::RECORD_NEXT, format::RECORD_PREV, -1, -1,
                 out);
        // When the walk stopped early, records beyond the break are listed here as well.
        for (int32_t at : mine)
            if (!seen.count(at)) out.report(f.name, at, "is on no chain of its file");
        for (const auto &link : f.links) {
            const File *parent = l.file(link.parent);
            if (!parent) continue;
            for (const auto &c : parent->children) {
                if (c.child != f.name) continue;
                std::set<int32_t> reached;
                for (int32_t p : rows[parent->name]) {
                    const View &pd = image.dat[parent->name];
                    // The parent record holds the first and last child; the child's link member
                    // holds the parent at +0, the next sibling at +4 and the previous at +8. For a
                    // link at offset 12, these are read at 12, 16 and 20.
                    const auto got = walk(f.name, image.dat[f.name], mine,
                                          le32(pd, int64_t{p} + c.offset + format::CHILDREN_FIRST),
                                          le32(pd, p + c.offset + 4), link.offset + 4, link.offset + 8,
                                          link.offset, p, out);
                    reached.insert(got.begin(), got.end());
                }
                for (int32_t at : mine) {
                    // A record naming -1 has no parent and need not be on any child chain. A
                    // parent that no longer exists is only suspicious, while an existing parent
                    // whose chain misses the record counts as damage.
                    const int32_t p = le32(image.dat[f.name], at + link.offset);
                    if (p == -1 || reached.count(at)) continue;
                    if (!rows[parent->name].count(p))
                        out.report(f.name, at,
                                   "names " + std::to_string(p) + " of " + parent->name +
                                       " as its parent, which is gone",
                                   true);
                    else
                        out.report(f.name, at, "names a parent in " + parent->name + " whose chain lacks it");
                }
            }
        }
    }
    std::printf("%zu records: %s\n", records, out.damage ? "damaged" : "clean");
    return out.damage ? 1 : 0;
}

// Makes the tables if needed, then grants each role its rights. It stops with 2 at the first
// refusal; grants already made stay, as no transaction is opened around them.
int schemacommand(const Layout &l, const std::string &conninfo, const std::vector<std::string> &roles,
                  const std::string &description) {
    Connection c(conninfo);
    std::string why;
    if (!connectdatabase(c, why) || !schemaready(c, l, true, why, description)) {
        std::fprintf(stderr, "vnldata: %s\n", why.c_str());
        return 2;
    }
    std::vector<std::string> tables = {pgsql::kLayoutTable, pgsql::kHeaderTable}, sequences;
    const files::Schema schema = schemaof(l);
    for (const files::SchemaFile &f : schema.files) {
        tables.push_back(f.name);
        if (!f.istable()) sequences.push_back(pgsql::positionsequence(f));
    }
    for (const std::string &role : roles) {
        // In PostgreSQL a grant on a table does not extend to its sequences, so these need their
        // own. UPDATE is what permits the setval that an import runs.
        for (const std::string &q : sequences) {
            const Rows r =
                c.run("GRANT USAGE, SELECT, UPDATE ON SEQUENCE " + quoted(q) + " TO " + quoted(role));
            if (!r.ok()) {
                std::fprintf(stderr, "vnldata: the server refused the grant to %s: %s\n", role.c_str(),
                             r.error.c_str());
                return 2;
            }
        }
        for (const std::string &t : tables) {
            // The layout is read, never changed, by the programs.
            const char *rights = t == pgsql::kLayoutTable ? "SELECT" : "SELECT, INSERT, UPDATE, DELETE";
            const Rows r = c.run(std::string("GRANT ") + rights + " ON " + quoted(t) + " TO " + quoted(role));
            if (!r.ok()) {
                std::fprintf(stderr, "vnldata: the server refused the grant to %s: %s\n", role.c_str(),
                             r.error.c_str());
                return 2;
            }
        }
        std::printf("%s may read and write the rows\n", role.c_str());
    }
    std::printf("the tables of %zu files are ready\n", l.files.size());
    return 0;
}

}  // namespace vnl::data
