// database.h - a program's data on a PostgreSQL server as vnldata sees it:
// read into the same in-memory image a data directory gives (so export and
// its CSV are the same code for both), stored from such an image into fresh
// tables (import), and the tables themselves made by their owner (schema).
#pragma once

#include <string>

#include "datadir.h"

namespace vnl::data {

// The database's records as a data directory would hold them: one .dat
// image per record file (records at their positions), misc.dat with the
// headers and the tables. false with the reason (the server unreachable,
// no tables, another layout).
bool loaddatabase(const Layout &l, const std::string &conninfo, DirImage &out, std::string &why);

// Stores the live records of the image (a directory vnldata just built) into
// the database's tables, making them first when they are missing; refused
// when the tables already hold records. One transaction: all or nothing.
bool storedatabase(const Layout &l, const DirImage &image, const std::string &conninfo, std::string &why);

// Makes the tables of the layout (nothing when they are there and of this
// layout) and, for each role named, grants it the rows: reading, adding,
// changing and deleting them, nothing more. Prints what it did; returns the
// exit status.
int schemacommand(const Layout &l, const std::string &conninfo, const std::vector<std::string> &roles);

}  // namespace vnl::data
