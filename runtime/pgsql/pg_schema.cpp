// pg_schema.cpp - the tables of a program's data on a server (see
// pg_schema.h).
#include "pg_schema.h"

#include <map>
#include <sstream>

namespace vnl::pgsql {

namespace {

using files::Schema;
using files::SchemaFile;

// Builds the server tables for a schema, or checks that those already there match it.
// ensureschema() opens a transaction, takes the schema lock and looks for the layout table; if it
// is missing, the statements of createstatements() run in that same transaction, otherwise
// comparelayout() sets the stored fingerprints against the program's. Definitions, column lists
// and inserted values all follow the order of recordcolumns(), which keeps them in step.
std::string columndefinition(const Column &c) {
    std::string def = quoted(c.name) + " " + sqltypename(c.type);
    // Only a date that is not padding may be NULL.
    if (c.kind != files::FieldKind::date || c.padding) def += " NOT NULL";
    if (c.padding) return def;
    if (c.kind == files::FieldKind::integer && c.bytes == 1)
        def += " CHECK (" + quoted(c.name) + " BETWEEN -128 AND 127)";
    // char_length counts characters, so a limit of 10 admits ten accented letters even where UTF-8
    // needs twenty bytes.
    if (c.kind == files::FieldKind::text)
        def += " CHECK (char_length(" + quoted(c.name) + ") <= " + std::to_string(c.bytes) + ")";
    return def;
}

std::string createtable(const SchemaFile &f) {
    std::string sql = "CREATE TABLE " + quoted(f.name) + " (";
    sql += f.istable() ? "\"vnl_row\" integer PRIMARY KEY" : "\"vnl_pos\" integer PRIMARY KEY";
    // tablerow() leaves this column out, so a new entry gets version 1 from the default.
    sql += ", \"vnl_version\" bigint NOT NULL DEFAULT 1";
    for (const Column &c : recordcolumns(f)) sql += ", " + columndefinition(c);
    if (!f.istable() && f.keylength > 0) sql += ", \"vnl_key\" bytea NOT NULL UNIQUE";
    return sql + ")";
}

// Insert of one entry of a table (zero bytes, as a fresh table starts).
Statement tablerow(const SchemaFile &f, int32_t row) {
    const std::vector<uint8_t> zero(static_cast<size_t>(f.recordsize), 0);
    Statement s{"INSERT INTO " + quoted(f.name) + " (\"vnl_row\", " + columnlist(f) + ") VALUES ($1",
                {int4(row)}};
    // The number is read after the push: $1 is the row, so the first column becomes $2, matching
    // its place in columnlist().
    for (const Column &c : recordcolumns(f)) {
        s.params.push_back({encode(c, f, zero.data()), sqltypeoid(c.type)});
        s.sql += ", $" + std::to_string(s.params.size());
    }
    s.sql += ")";
    return s;
}

// Splits at the first space, so "orders ab cd" maps orders to "ab cd". A line without a space is
// skipped, and a repeated file name keeps its last line.
std::map<std::string, std::string> fingerprintlines(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the header line
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

}  // namespace

std::string positionsequence(const SchemaFile &f) {
    return f.name + "_vnl_pos";
}

std::string columnlist(const SchemaFile &f) {
    std::string out;
    for (const Column &c : recordcolumns(f)) out += (out.empty() ? "" : ", ") + quoted(c.name);
    return out;
}

// Order matters: the three shared tables come first, because the later inserts of description,
// headers and fingerprints need them.
std::vector<Statement> createstatements(const Schema &schema, const std::string &fingerprints,
                                        const std::string &description) {
    std::vector<Statement> out;
    out.push_back({std::string("CREATE TABLE ") + quoted(kLayoutTable) +
                       " (\"file\" text PRIMARY KEY, \"fingerprint\" text NOT NULL)",
                   {}});
    out.push_back({std::string("CREATE TABLE ") + quoted(kHeaderTable) +
                       " (\"miscoff\" integer PRIMARY KEY, \"file\" text NOT NULL UNIQUE,"
                       " \"freerecord\" integer NOT NULL, \"firstrecord\" integer NOT NULL,"
                       " \"lastrecord\" integer NOT NULL, \"freepage\" integer NOT NULL,"
                       " \"vnl_end\" integer NOT NULL)",
                   {}});
    out.push_back(
        {std::string("CREATE TABLE ") + quoted(kDescriptionTable) + " (\"text\" text NOT NULL)", {}});
    if (!description.empty())
        out.push_back(
            {std::string("INSERT INTO ") + quoted(kDescriptionTable) + " VALUES ($1)", {text(description)}});
    for (const SchemaFile &f : schema.files) {
        out.push_back({createtable(f), {}});
        if (f.istable()) {
            for (int32_t row = 0; row < f.tablesize; ++row) out.push_back(tablerow(f, row));
        } else {
            out.push_back({"CREATE SEQUENCE " + quoted(positionsequence(f)), {}});
            // No columns are named here, so the values must follow the order in which the header
            // table was created above: the four -1 are freerecord, firstrecord, lastrecord and
            // freepage, and 0 is vnl_end.
            out.push_back(
                {std::string("INSERT INTO ") + quoted(kHeaderTable) + " VALUES ($1, $2, -1, -1, -1, -1, 0)",
                 {int4(f.miscoff), text(f.name)}});
        }
    }
    for (const auto &[file, print] : fingerprintlines(fingerprints))
        out.push_back({std::string("INSERT INTO ") + quoted(kLayoutTable) + " VALUES ($1, $2)",
                       {text(file), text(print)}});
    return out;
}

namespace {

// A statement on the tables the server refused: for lack of the right, or
// for another reason.
SchemaCheck refusedby(const Rows &r) {
    SchemaCheck out;
    // 42501 is PostgreSQL's code for insufficient privilege; an error without a sqlstate counts as
    // failed.
    out.state = r.sqlstate == "42501" ? SchemaState::notallowed : SchemaState::failed;
    out.why = r.error;
    return out;
}

}  // namespace

SchemaCheck ensureschema(Connection &c, const Schema &schema, const std::string &fingerprints,
                         const std::string &description) {
    SchemaCheck out;
    // Two programs starting on an empty database at once: the lock (held
    // until the end of the transaction) lets one build and the other check.
    const std::string exists =
        std::string("SELECT to_regclass(") + "'public." + kLayoutTable + "') IS NOT NULL";
    // The test for the table comes after the lock, so a program that had to wait sees what the
    // other one committed. to_regclass yields NULL for a missing table, where an error would abort
    // the transaction.
    std::vector<Statement> first = {{"BEGIN", {}},
                                    {"SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")", {}},
                                    {exists, {}}};
    std::vector<Rows> got = c.pipeline(first);
    for (const Rows &r : got)
        if (!r.ok()) {
            c.simple("ROLLBACK");
            return refusedby(r);
        }
    const bool present = !got[2].rows.empty() && asbool(got[2].rows[0][0]);
    if (!present) {
        // PostgreSQL creates tables transactionally, so one refused statement rolls back the whole
        // set.
        std::vector<Rows> made = c.pipeline(createstatements(schema, fingerprints, description));
        for (const Rows &r : made)
            if (!r.ok()) {
                c.simple("ROLLBACK");
                return refusedby(r);
            }
        if (!c.simple("COMMIT")) {
            out.why = "the server did not keep the new tables";
            return out;
        }
        out.state = SchemaState::built;
        return out;
    }
    out = comparelayout(c, fingerprints);
    // Nothing was changed on this path: COMMIT just ends the transaction and releases the lock,
    // and after a failed read the server rolls back instead.
    c.simple("COMMIT");
    return out;
}

SchemaCheck comparelayout(Connection &c, const std::string &fingerprints) {
    SchemaCheck out;
    const Rows stored = c.run(std::string("SELECT \"file\", \"fingerprint\" FROM ") + quoted(kLayoutTable));
    if (!stored.ok()) return refusedby(stored);
    std::map<std::string, std::string> theirs;
    for (const auto &row : stored.rows)
        if (row[0] && row[1]) theirs[*row[0]] = *row[1];
    const std::map<std::string, std::string> mine = fingerprintlines(fingerprints);
    // The map is sorted, so the file reported is the first by name.
    for (const auto &[file, print] : mine) {
        auto it = theirs.find(file);
        if (it == theirs.end() || it->second != print) {
            out.state = SchemaState::otherlayout;
            out.file = file;
            return out;
        }
    }
    // Catches files only the database knows: with A, B and C stored and A and B here, the first
    // loop passes and this one reports C.
    for (const auto &[file, print] : theirs)
        if (!mine.count(file)) {
            out.state = SchemaState::otherlayout;
            out.file = file;
            return out;
        }
    out.state = SchemaState::ready;
    return out;
}

// This lock belongs to the session, so neither COMMIT nor ROLLBACK releases it once granted.
bool holdprogramlock(Connection &c, std::string &why) {
    const Rows r = c.run("SELECT pg_advisory_lock_shared(" + std::to_string(kProgramLock) + ")");
    if (r.ok()) return true;
    why = r.error;
    return false;
}

}  // namespace vnl::pgsql
