// The log of committed units that programs write when VNL_UNIT_LOG names a
// file, and its comparison with what a database holds. Each unit is
// appended whole, with one write, once the server has confirmed its commit:
//
//   unit <pid> <seq>
//   put <file> <pos> <version>     a record row written, its new version
//   del <file> <pos> <version>     a record row deleted, the version it had
//   row <table> <row> <version>    a table entry written
//   end
//
// and a write refused by the conflict rule is one line after its unit's end
//   refused <pid> <file> <pos>
//
// A row's version rises with every committed change of it, across a delete
// and a new record at the same position too (a delete logs the version the
// row had); so for each row the highest logged version, a delete before a
// write of the same version, is the last change anyone committed, and the database
// must hold exactly that: a lower version (or no row where a put was last)
// is a committed change lost. A higher version is a unit whose program was
// killed after its commit and before its log line: allowed only once per
// killed program.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace vnl::e2e {

struct LoggedChange {
    bool deleted = false;  // del: the row is gone after it
    long version = 0;
};

struct UnitLog {
    // (file, pos) -> the change with the highest version.
    std::map<std::pair<std::string, long>, LoggedChange> last;
    long units = 0;
    long refused = 0;                   // writes refused
    long refusedUnits = 0;              // units with refused writes (one message each)
    std::vector<std::string> problems;  // lines that do not parse, units cut short
};

// Reads every log file into one; later files add to `log`.
void readUnitLog(const std::string &path, UnitLog &log);

struct Comparison {
    long lost = 0;     // rows older than their last logged change: a committed change lost
    long gone = 0;     // no row where the last logged change wrote one: lost, or deleted by an unlogged unit
    long ahead = 0;    // rows newer than any log line (an unlogged commit)
    long checked = 0;  // rows compared
    std::vector<std::string> details;  // the first few differences
};

// The rows of the database (`conninfo`): for each file and table named in
// the log, its (pos or row, version) pairs, compared with the log.
Comparison compareWithDatabase(const UnitLog &log, const std::string &conninfo);

}  // namespace vnl::e2e
