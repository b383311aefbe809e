// pg_schema.h - the tables that hold a program's data on a server, made
// from the program's schema:
//
//   "vnl_layout"  one row per record file: its layout fingerprint, so that a
//                 program of another description is refused;
//   "vnl_description" one row: the text of the description the tables were
//                 made from (none when their maker carried none), from
//                 which vnldata migrate reads the old layout;
//   "vnl_header"  one row per record file: the misc.dat header (free list,
//                 first and last record, free page) and "vnl_end", the
//                 position the file's next new record takes;
//   "<file>"      per record file one row per live record: "vnl_pos" (the
//                 record position, its identity), "vnl_version" (raised by
//                 every change), one column per member (pg_codec.h) and, for
//                 an indexed file, "vnl_key": the folded key under a unique
//                 index, which orders and finds the keys;
//   "<table>"     per table of the description one row per entry: "vnl_row"
//                 (0, 1, ...), "vnl_version" and the member columns;
//   "<file>_vnl_pos" per record file the sequence that hands out positions
//                 (the n-th value is the position (n-1) * recordsize): taken
//                 without a transaction of its own, never handed out twice.
//
// Every name from the description is quoted where it is used.
#pragma once

#include <string>
#include <vector>

#include "files_schema.h"
#include "pg_codec.h"
#include "pg_connection.h"

namespace vnl::pgsql {

inline constexpr const char *kLayoutTable = "vnl_layout";
inline constexpr const char *kHeaderTable = "vnl_header";
inline constexpr const char *kDescriptionTable = "vnl_description";

// Advisory locks of the database. kSchemaLock is held (in a transaction) by
// whoever checks or makes the tables, so that two starts on an empty
// database build once. kProgramLock is held shared by every program for as
// long as its connection lasts (taken again on a new connection, before the
// layout is checked again); vnldata migrate takes it exclusive for the one
// transaction that replaces the tables, so it never runs beside a program,
// and a program starting meanwhile waits for the new tables and then checks
// their layout.
inline constexpr int kSchemaLock = 7263;
inline constexpr int kProgramLock = 7264;

// The statements that make the tables of the schema and their first rows
// (blank headers, table entries of zero bytes, the layout fingerprints
// "<file> <fingerprint>" lines of `fingerprints`, the description's text
// when there is one), in order.
std::vector<Statement> createstatements(const files::Schema &schema, const std::string &fingerprints,
                                        const std::string &description = {});

// The name of the sequence of a record file's positions, unquoted.
std::string positionsequence(const files::SchemaFile &f);

// The column list of a file's table after its own runtime columns:
// "next", "prev", ... as in recordcolumns(), quoted and comma separated.
std::string columnlist(const files::SchemaFile &f);

enum class SchemaState {
    ready,        // the tables are there and of this layout
    built,        // they were missing and have been made
    otherlayout,  // they hold another layout of `file`
    notallowed,   // they are missing and this role may not make them
    failed,       // the server refused something else (`why`)
};

struct SchemaCheck {
    SchemaState state = SchemaState::failed;
    std::string file;  // otherlayout: the first file whose layout differs
    std::string why;
};

// Makes the tables when the database has none (and the role may), or checks
// that those there are of this layout.
SchemaCheck ensureschema(Connection &c, const files::Schema &schema, const std::string &fingerprints,
                         const std::string &description = {});

// Compares the fingerprints the database holds with `fingerprints`, within
// the caller's transaction: ready, or otherlayout naming the first file that
// differs (failed when they cannot be read).
SchemaCheck comparelayout(Connection &c, const std::string &fingerprints);

// Holds kProgramLock shared for the session: waits while a migrate replaces
// the tables. false with the server's reason.
bool holdprogramlock(Connection &c, std::string &why);

}  // namespace vnl::pgsql
