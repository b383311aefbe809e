// The comparison of a unit log with a database: every way a committed change
// can be missing is found, and changes replaced by later ones are not
// reported.
#include "pg_unit_log.h"
#include "pg_cluster.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using vnl::e2e::Comparison;
using vnl::e2e::UnitLog;

// Runs each case through a real file and a real table: the rows go into the database, the log text
// to disk, and both functions are checked on the outcome. Refusals and table entries follow with
// logs of their own.
TEST(UnitLog, ComparisonWithTheRows) {
    // Must come before PgDatabase, whose default argument may start a cluster and would throw
    // without the server programs.
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    // The second table has a quote in its name and keeps its two rows through all the cases, for
    // the table entries at the end.
    vnl::test::pgExec(
        db.ownerConninfo(),
        "CREATE TABLE item (vnl_pos integer PRIMARY KEY, vnl_version bigint NOT NULL);"
        "CREATE TABLE \"odd\"\"name\" (vnl_row integer PRIMARY KEY, vnl_version bigint NOT NULL);"
        "INSERT INTO \"odd\"\"name\" VALUES (0, 2), (1, 1)");
    struct Case {
        const char *what;
        const char *rows;  // INSERT INTO item VALUES ...
        const char *log;
        long lost, gone, ahead, problems;
    };
    const Case cases[] = {
        {"a change replaced by a later one of another program", "(0, 3)",
         "unit 1 1\nput item 0 1\nend\nunit 2 1\nput item 0 3\nend\n", 0, 0, 0, 0},
        {"the row older than the last committed change", "(0, 4)", "unit 1 1\nput item 0 5\nend\n", 1, 0, 0,
         0},
        {"a deleted record that is gone", "(1, 1)",
         "unit 1 1\nput item 0 1\nend\nunit 1 2\ndel item 0 2\nend\n", 0, 0, 0, 0},
        {"a delete, logged with the version the row had, read before the write", "(1, 1)",
         "unit 2 1\ndel item 0 4\nend\nunit 1 1\nput item 1 1\nput item 0 4\nend\n", 0, 0, 0, 0},
        {"a deleted record still there", "(0, 2)", "unit 1 1\ndel item 0 2\nend\n", 1, 0, 0, 0},
        {"a row newer than the log", "(0, 2)", "unit 1 1\nput item 0 1\nend\n", 0, 0, 1, 0},
        {"a written record missing", "(1, 1)", "unit 1 1\nput item 0 1\nput item 1 1\nend\n", 0, 1, 0, 0},
        {"a unit cut short counts for nothing", "(0, 1)",
         "unit 1 1\nput item 0 1\nend\nunit 1 2\nput item 0 9\n", 0, 0, 0, 1},
        {"a change outside a unit", "(0, 1)", "put item 0 1\nunit 1 1\nput item 0 1\nend\n", 0, 0, 0, 1},
    };
    vnl::test::TempDir dir("vnl-unitlog");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one table, so the rows of the case before are cleared first.
        vnl::test::pgExec(db.ownerConninfo(),
                          std::string("TRUNCATE item; INSERT INTO item VALUES ") + c.rows);
        const auto path = dir / "units.log";
        // The temporary stream closes at the end of the statement, so the text is on file before
        // it is read. Opening it truncates the log of the case before.
        std::ofstream(path) << c.log;
        // A new log for each case, since readUnitLog adds to what it is given.
        UnitLog log;
        vnl::e2e::readUnitLog(path.string(), log);
        EXPECT_EQ(long(log.problems.size()), c.problems);
        // With an unexpected number of problems the counts would only repeat the failure, so the
        // next case follows.
        if (log.problems.size() != size_t(c.problems)) continue;
        const Comparison r = vnl::e2e::compareWithDatabase(log, db.ownerConninfo());
        EXPECT_EQ(r.lost, c.lost);
        EXPECT_EQ(r.gone, c.gone);
        EXPECT_EQ(r.ahead, c.ahead);
    }
    // Refusals follow their unit's end: the units that had any are counted.
    std::ofstream(dir / "refused.log") << "unit 1 1\nend\nrefused 1 item 0\nrefused 1 item 1\nunit 1 2\nend\n"
                                          "unit 1 3\nend\nrefused 1 item 2\n";
    // The first unit has a run of two refusals, the second none and the third one: three refusals
    // in two units.
    UnitLog refusals;
    vnl::e2e::readUnitLog((dir / "refused.log").string(), refusals);
    EXPECT_TRUE(refusals.problems.empty());
    EXPECT_EQ(refusals.refused, 3);
    EXPECT_EQ(refusals.refusedUnits, 2);

    // Table entries are rows of their own table, whose name is quoted.
    std::ofstream(dir / "table.log") << "unit 1 1\nrow odd\"name 0 2\nrow odd\"name 1 3\nend\n";
    UnitLog log;
    vnl::e2e::readUnitLog((dir / "table.log").string(), log);
    // Row 0 is logged and stored at version 2 and matches; row 1 is logged at 3 but stored at 1,
    // so it is lost.
    const Comparison r = vnl::e2e::compareWithDatabase(log, db.ownerConninfo());
    EXPECT_EQ(r.checked, 2);
    EXPECT_EQ(r.lost, 1);
}

}  // namespace
