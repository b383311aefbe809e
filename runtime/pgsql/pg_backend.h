// pg_backend.h - the data of a program on a PostgreSQL server: the second
// implementation of files_backend.h, chosen at start when VNL_DATABASE holds
// a libpq connection string or URI (the PG* variables and the password file
// work as libpq defines them); unset, the program keeps its data directory.
//
// How the contract is kept on a server shared by several programs:
//   - Records are rows (pg_schema.h); a record's position is its "vnl_pos",
//     handed out once and never again (a deleted record's position is not
//     reused, so a position another counter still holds never names a new
//     record).
//   - A unit's changes are kept in the program until its key wait and then
//     applied in one serializable transaction, sent as one pipeline (one
//     round trip). The changes are kept as operations (store these fields,
//     append to the chain, link under a parent ...), each applied to the
//     rows as they are at that moment, so a retry after a serialization
//     failure applies them again; the program's own code never runs twice.
//   - Reads see the unit's own changes first, then the server.
//   - Two counters, one record: a write stores only the fields this program
//     changed since it read the record, and only while each of them still
//     holds what this program read; chain and link members are the
//     backend's and never written from a program's copy. A refused write
//     (a field changed, or the record deleted, at another counter) leaves
//     the record as the other counter left it, copies it into the program's
//     record, and the screen says so; the program carries on.
//   - Waits for a lock end after lock_timeout; the screen says what waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "files_backend.h"

namespace vnl::pgsql {

// The backend when VNL_DATABASE is set, else nullptr.
files::Backend *databasebackend();

// What the clerk is shown when a change of the last unit was refused.
using RefusalDisplay = void (*)(const char *message);

// A backend of its own on the database `conninfo` for the program's schema
// (files_schema.h) and layout fingerprints; for tools and tests that hold
// several at once (several counters in one process). Nothing is connected
// before start().
// Round trips a backend of makebackend() has made to its server so far.
uint64_t roundtrips(const files::Backend &backend);

std::unique_ptr<files::Backend> makebackend(const std::string &conninfo, const std::string &schema,
                                            const std::string &fingerprints, RefusalDisplay display);

}  // namespace vnl::pgsql

extern "C" {
// Round trips to the server so far (0 on the embedded files): for the
// benchmarks.
uint64_t vnl_pgsql_roundtrips(void);
// Set by a program built from a description (see files_schema.h).
extern const char vnl_layout_schema[] __attribute__((weak));
}
