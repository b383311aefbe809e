// migratedb.h - vnldata migrate on a program's tables on a PostgreSQL
// server: the records read with the old layout, carried by migraterecords,
// and the old tables replaced by those of the new layout in one transaction.
#pragma once

#include <string>

#include "datadir.h"
#include "migrate.h"

namespace vnl::data {

struct DatabaseMigration {
    std::string conninfo;
    std::string oldvnl;  // the old description; empty: the one the tables keep
    std::string newvnl;
    Layout to;                // read from newvnl
    std::string description;  // newvnl's text, kept by the new tables
    MigrateOptions options;
};

// Prints what it did; returns the exit status (0 migrated and clean, 1
// refused or damaged, 2 usage, unreachable or refused by the server).
int migratedatabase(const DatabaseMigration &m);

}  // namespace vnl::data
