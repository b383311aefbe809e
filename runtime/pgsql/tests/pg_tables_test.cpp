// The tables of a schema on a real server: made by the owner role, refused
// to the row-only role, guarded against another layout, and every value of
// every member stored in them read back with its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files_schema.h"
#include "pg_cluster.h"
#include "pg_codec.h"
#include "pg_connection.h"
#include "pg_schema.h"

namespace {

using vnl::files::FieldKind;
using vnl::files::Schema;
using vnl::files::SchemaFile;
using namespace vnl::pgsql;

// A keyed file with a child file, a table, and every kind of member.
Schema shopschema() {
    SchemaFile item;
    item.name = "item";
    item.recordsize = 56;
    item.miscoff = 0;
    item.keyname = "code";
    item.keyoffset = 8;
    item.keylength = 6;
    item.children = {{"part", 14}};
    item.fields = {{"tag", FieldKind::text, 3, 0, 22, 3},     {"count", FieldKind::integer, 4, 0, 26, 2},
                   {"tiny", FieldKind::integer, 2, 0, 28, 1}, {"price", FieldKind::real, 6, 2, 30, 8},
                   {"sold", FieldKind::date, 0, 0, 38, 2},    {"order", FieldKind::integer, 9, 0, 40, 4},
                   {"note", FieldKind::text, 12, 0, 44, 12}};
    SchemaFile part;
    part.name = "part";
    part.recordsize = 24;
    part.miscoff = 16;
    part.links = {{"item", 8}};
    part.fields = {{"qty", FieldKind::integer, 4, 0, 20, 2}, {"bin", FieldKind::text, 2, 0, 22, 2}};
    SchemaFile rates;
    rates.name = "rates";
    rates.recordsize = 10;
    rates.miscoff = 28;
    rates.tablesize = 3;
    rates.fields = {{"rate", FieldKind::real, 4, 2, 0, 8}, {"band", FieldKind::integer, 2, 0, 8, 1}};
    return Schema{{item, part, rates}};
}

const std::string kPrints =
    "vnl data layout 1\nitem 0123456789abcdef\npart fedcba9876543210\nrates 0011223344556677\n";

// Stores the record as row `pos` of f's table and reads it back through the
// same columns.
std::vector<uint8_t> storeandread(Connection &c, const SchemaFile &f, int32_t pos,
                                  const std::vector<uint8_t> &record) {
    const std::vector<Column> cols = recordcolumns(f);
    Statement insert{"INSERT INTO " + quoted(f.name) + " (\"vnl_pos\", " + columnlist(f) +
                         (f.keylength ? ", \"vnl_key\"" : "") + ") VALUES ($1",
                     {int4(pos)}};
    for (const Column &col : cols) {
        insert.params.push_back({encode(col, f, record.data()), sqltypeoid(col.type)});
        insert.sql += ", $" + std::to_string(insert.params.size());
    }
    if (f.keylength) {
        insert.params.push_back(bytes(foldedkey(record.data() + f.keyoffset, f.keylength)));
        insert.sql += ", $" + std::to_string(insert.params.size());
    }
    insert.sql += ")";
    const Rows in = c.run(insert);
    EXPECT_TRUE(in.ok()) << in.error;
    const Rows out =
        c.run("SELECT " + columnlist(f) + " FROM " + quoted(f.name) + " WHERE \"vnl_pos\" = $1", {int4(pos)});
    EXPECT_TRUE(out.ok()) << out.error;
    std::vector<uint8_t> back(record.size(), 0xAA);
    if (out.rows.size() != 1) return back;
    for (size_t i = 0; i < cols.size(); ++i) {
        const auto &v = out.rows[0][i];
        EXPECT_TRUE(decode(cols[i], f, v ? &*v : nullptr, back.data())) << cols[i].name;
    }
    return back;
}

TEST(PgTables, TheOwnerBuildsThemOnceAndTheyAreChecked) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    Connection owner(db.ownerConninfo());
    ASSERT_TRUE(owner.ok()) << owner.problem();
    EXPECT_EQ(ensureschema(owner, shopschema(), kPrints).state, SchemaState::built);
    EXPECT_EQ(ensureschema(owner, shopschema(), kPrints).state, SchemaState::ready);
    // A person reads them with plain SQL, by the description's names.
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(), "SELECT count(*) FROM rates WHERE band = 0"), "3");
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(), "SELECT lastrecord FROM vnl_header WHERE file = 'item'"),
              "-1");
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(),
                                 "SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) FROM "
                                 "information_schema.columns WHERE table_name = 'part'"),
              "vnl_pos vnl_version next prev itemptr itemnext itemprev qty bin vnl_padding");
    // Another layout of one file is named.
    std::string other = kPrints;
    other.replace(other.find("fedcba"), 6, "000000");
    const SchemaCheck changed = ensureschema(owner, shopschema(), other);
    EXPECT_EQ(changed.state, SchemaState::otherlayout);
    EXPECT_EQ(changed.file, "part");
}

TEST(PgTables, TheRowOnlyRoleMayNotBuildThem) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    Connection clerk(db.clerkConninfo());
    ASSERT_TRUE(clerk.ok()) << clerk.problem();
    const SchemaCheck refused = ensureschema(clerk, shopschema(), kPrints);
    EXPECT_EQ(refused.state, SchemaState::notallowed) << refused.why;
    EXPECT_EQ(
        vnl::test::pgValue(db.ownerConninfo(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
        "0");
    // Once the owner has built them, the clerk's program checks them.
    Connection owner(db.ownerConninfo());
    ASSERT_EQ(ensureschema(owner, shopschema(), kPrints).state, SchemaState::built);
    EXPECT_EQ(ensureschema(clerk, shopschema(), kPrints).state, SchemaState::ready);
    const Rows drop = clerk.run("DROP TABLE item");
    EXPECT_EQ(drop.sqlstate, "42501");
}

TEST(PgTables, EveryRecordReadsBackWithItsBytes) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    Connection c(db.ownerConninfo());
    ASSERT_TRUE(c.ok()) << c.problem();
    const Schema s = shopschema();
    ASSERT_EQ(ensureschema(c, s, kPrints).state, SchemaState::built);
    const SchemaFile &item = s.files[0];
    std::mt19937 rng(5);
    // Every byte value at every place of the text members, trailing blanks
    // and zero bytes included, the other members random (float bits, dates
    // that are no calendar day, the padding byte).
    for (int32_t n = 0; n < 256 * 3; ++n) {
        std::vector<uint8_t> record(static_cast<size_t>(item.recordsize));
        for (auto &b : record) b = static_cast<uint8_t>(rng());
        std::memcpy(record.data() + 8, "k", 1);  // distinct keys: the position in the key's bytes
        record[9] = static_cast<uint8_t>(n >> 8);
        record[10] = static_cast<uint8_t>(n);
        for (int at : {22, 23, 24}) record[static_cast<size_t>(at)] = ' ';
        record[static_cast<size_t>(22 + n % 3)] = static_cast<uint8_t>(n / 3);
        for (int at = 44; at < 56; ++at)
            record[static_cast<size_t>(at)] = n % 2 ? ' ' : static_cast<uint8_t>(n / 3);
        ASSERT_EQ(storeandread(c, item, 8 + n * item.recordsize, record), record) << n;
    }
    // A text a person wrote that the field cannot hold is refused by the table.
    const Rows tooLong = c.run("UPDATE item SET tag = 'abcd'");
    EXPECT_EQ(tooLong.sqlstate, "23514");
}

// Statements are prepared at their first use and run by name after: the
// same text twice in one pipeline, values of every run their own, and a
// server that dropped the prepared statements or changed the table under
// them answers as before, without a failed statement.
TEST(PgTables, PreparedStatementsAnswerAsPlannedOnesAndSurviveLostPlans) {
    vnl::test::PgDatabase db;
    Connection c(db.ownerConninfo());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.simple("CREATE TABLE t (id integer PRIMARY KEY, v integer NOT NULL)"));
    const std::string insert = "INSERT INTO t VALUES ($1, $2)", select = "SELECT * FROM t WHERE id = $1";
    auto value = [&](int32_t id) {
        const Rows r = c.run(select, {int4(id)});
        EXPECT_TRUE(r.ok()) << r.error;
        return r.rows.empty() ? -1 : asint4(r.rows[0][1]);
    };
    const std::vector<Rows> got = c.pipeline({{"BEGIN", {}},
                                              {insert, {int4(1), int4(10)}},
                                              {insert, {int4(2), int4(20)}},
                                              {select, {int4(2)}},
                                              {"COMMIT", {}}});
    for (const Rows &r : got) EXPECT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(got[3].rows.size(), 1u);
    EXPECT_EQ(asint4(got[3].rows[0][1]), 20);
    EXPECT_EQ(value(1), 10);
    EXPECT_EQ(value(2), 20);
    EXPECT_EQ(value(3), -1);
    // A failed statement leaves the ones after it unprepared; they prepare later.
    const std::vector<Rows> failed =
        c.pipeline({{insert, {int4(1), int4(0)}}, {"SELECT v FROM t WHERE v = $1", {int4(20)}}});
    EXPECT_EQ(failed[0].sqlstate, "23505");
    EXPECT_FALSE(failed[1].ok());
    const Rows later = c.run("SELECT v FROM t WHERE v = $1", {int4(20)});
    ASSERT_TRUE(later.ok()) << later.error;
    EXPECT_EQ(later.rows.size(), 1u);
    ASSERT_TRUE(c.simple("DEALLOCATE ALL"));
    EXPECT_EQ(value(2), 20);
    const std::vector<Rows> again = c.pipeline({{insert, {int4(3), int4(30)}}, {select, {int4(3)}}});
    for (const Rows &r : again) EXPECT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(c.simple("ALTER TABLE t ADD COLUMN w integer NOT NULL DEFAULT 7"));
    const Rows wider = c.run(select, {int4(3)});
    ASSERT_TRUE(wider.ok()) << wider.error;
    ASSERT_EQ(wider.rows.size(), 1u);
    EXPECT_EQ(wider.rows[0].size(), 3u);
    EXPECT_EQ(asint4(wider.rows[0][2]), 7);
}

// A posted statement costs no round trip of its own: its answer is read by
// the next one, whatever kind that is, and it has taken effect by then.
TEST(PgTables, APostedStatementIsAnsweredWithTheNextOne) {
    vnl::test::PgDatabase db;
    Connection c(db.ownerConninfo());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.simple("CREATE TABLE t (id integer PRIMARY KEY)"));
    const std::string insert = "INSERT INTO t VALUES ($1)",
                      count = "SELECT count(*)::integer FROM t WHERE id > $1";
    struct Next {
        const char *what;
        std::function<bool()> step;
    };
    const std::vector<Next> nexts = {
        {"a prepared statement",
         [&] {
             const Rows r = c.run(count, {int4(0)});
             return r.ok() && asint4(r.rows.at(0).at(0)) == 0;
         }},
        {"a pipeline",
         [&] {
             const std::vector<Rows> r = c.pipeline({{count, {int4(0)}}, {count, {int4(-1)}}});
             return r[0].ok() && r[1].ok() && asint4(r[1].rows.at(0).at(0)) == 0;
         }},
        {"a statement of no parameters", [&] { return c.simple("SET lock_timeout = '3s'"); }},
    };
    for (const Next &next : nexts) {
        const std::vector<Rows> open = c.pipeline({{"BEGIN", {}}, {insert, {int4(1)}}});
        ASSERT_TRUE(open[1].ok()) << open[1].error;
        const uint64_t before = c.roundtrips();
        c.post("ROLLBACK");
        c.post("ROLLBACK");  // outside a transaction: a warning, not a failure
        EXPECT_EQ(c.roundtrips(), before) << next.what;
        EXPECT_TRUE(next.step()) << next.what;
        EXPECT_EQ(c.roundtrips(), before + 1) << next.what;
        // The insert was rolled back before the next statement ran.
        const Rows left = c.run(count, {int4(0)});
        ASSERT_TRUE(left.ok()) << next.what << ": " << left.error;
        EXPECT_EQ(asint4(left.rows[0][0]), 0) << next.what;
    }
}

TEST(PgTables, AnUnreachableServerIsNamedWithoutItsPassword) {
    Connection c("host=127.0.0.1 port=1 user=clerk password=sesame connect_timeout=2");
    ASSERT_FALSE(c.ok());
    const std::string why = c.problem();
    EXPECT_NE(why.find("127.0.0.1"), std::string::npos) << why;
    EXPECT_NE(why.find("Connection refused"), std::string::npos) << why;
    EXPECT_EQ(why.find("sesame"), std::string::npos) << why;
    EXPECT_EQ(Connection::hostof("postgresql://clerk:sesame@db.example:6543/shop"), "db.example port 6543");
}

}  // namespace
