// database.h - a program's data on a PostgreSQL server as vnldata sees it:
// read into the same in-memory image a data directory gives (so export and
// its CSV are the same code for both), stored from such an image into fresh
// tables (import), and the tables themselves made by their owner (schema).
#pragma once

#include <map>
#include <set>
#include <string>

#include "datadir.h"
#include "pg_connection.h"

namespace vnl::data {

// Connects for vnldata (texts in UTF-8); false with the reason.
bool connectdatabase(pgsql::Connection &c, std::string &why);

// loaddatabase within the caller's connection and transaction.
bool loadrecords(pgsql::Connection &c, const Layout &l, DirImage &out, std::string &why,
                 std::map<std::string, std::set<int32_t>> *positions = nullptr);

// The statements that put the live records of the image (a directory
// vnldata just built) into fresh tables of its layout: the records, the
// table entries, the headers and the position sequences.
std::vector<pgsql::Statement> storestatements(const Layout &l, const DirImage &image);

// The statements of one transaction sent as pipelines of a few thousand
// each, each one's results read before the next is sent, so that a large
// import's answers never pile up in memory. It stops after the first
// pipeline with a failed statement; the statements not sent get a result
// that says so.
std::vector<pgsql::Rows> pipelined(pgsql::Connection &c, const std::vector<pgsql::Statement> &statements);

// The database's records as a data directory would hold them: one .dat
// image per record file (records at their positions), misc.dat with the
// headers and the tables. false with the reason (the server unreachable,
// no tables, another layout).
bool loaddatabase(const Layout &l, const std::string &conninfo, DirImage &out, std::string &why,
                  std::map<std::string, std::set<int32_t>> *positions = nullptr);

// The chains of the database's records: every record on its file's chain
// once with its back link, every child on its parent's chain with its
// parent, back link and the parent's last child. One line per finding;
// returns 0 clean, 1 damaged, 2 unreachable or refused.
int checkdatabase(const Layout &l, const std::string &conninfo);

// Stores the live records of the image (a directory vnldata just built) into
// the database's tables, making them first when they are missing; refused
// when the tables already hold records. One transaction: all or nothing.
// `description`: the text the tables keep when they are made here.
bool storedatabase(const Layout &l, const DirImage &image, const std::string &conninfo,
                   const std::string &description, std::string &why);

// Makes the tables of the layout (nothing when they are there and of this
// layout) and, for each role named, grants it the rows: reading, adding,
// changing and deleting them, nothing more. Prints what it did; returns the
// exit status.
int schemacommand(const Layout &l, const std::string &conninfo, const std::vector<std::string> &roles,
                  const std::string &description);

}  // namespace vnl::data
