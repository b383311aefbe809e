// The rental program on a PostgreSQL server: the same session typed into
// the program on a data directory and on a database ends with the same
// exports, and the program's start on a server it cannot use says why.
#include "e2e_backends.h"
#include "e2e_rental.h"
#include "pg_cluster.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

std::string withDatabase(const std::string &conninfo) {
    return "VNL_DATABASE=" + shellQuote(conninfo) + " {}";
}

void addVideo(Rental &r, const std::vector<std::string> &fields) {
    r.choose("V", "A", "Title");
    r.type(fields[0]);
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(10, 6, "Category"));
    for (size_t i = 1; i < fields.size(); ++i) {
        r.type(fields[i]);
        r.keys({"Enter"});
    }
    r.backInMenu("Add a Video");
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
}

void addCustomer(Rental &r, const std::string &account, const std::string &name, const std::string &street) {
    r.choose("C", "A", "Account Name");
    r.type(account);
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(10, 6, "Full Name"));
    r.type(name);
    r.keys({"Enter"});
    r.type(street);
    r.keys({"Escape"});
    r.backInMenu("Add a Customer");
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
}

// Three videos and two customers.
void addStock(Rental &r) {
    ASSERT_TRUE(r.atTopMenu());
    addVideo(r, {"Alien", "Horror", "3", "2", "2.50", "250579"});
    addVideo(r, {"Brazil", "Comedy", "1", "1", "1.75", "201285"});
    addVideo(r, {"Casablanca", "Drama", "12", "4", "0.99", "231142"});
    addCustomer(r, "smith", "Ann Smith", "1 Elm Street");
    addCustomer(r, "jones", "Bo Jones", "  Oak Road  ");  // blanks before and after
}

// Transactions under smith: three, one inserted before the second, the
// third deleted.
void enterTransactions(Rental &r) {
    r.choose("T", "E", "Account Name");
    r.type("SMITH");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitCursor(0, 13));
    for (const char *film : {"Alien", "Brazil", "Casablanca"}) {
        r.type(film);
        r.keys({"Enter"});
        r.type("010290");
        r.keys({"Enter"});
        r.type("L");
        r.keys({"Enter"});
    }
    ASSERT_TRUE(r.waitAt(0, 15, padded("Casablanca", 20)));
    r.keys({"Home"});
    ASSERT_TRUE(r.waitCursor(0, 13));
    r.keys({"Down"});
    ASSERT_TRUE(r.waitCursor(0, 14));
    r.keys({"IC"});
    ASSERT_TRUE(r.waitAt(0, 15, padded("Brazil", 20)));
    r.type("Inserted");
    r.keys({"Down"});
    ASSERT_TRUE(r.waitCursor(0, 15));
    r.keys({"DC"});
    ASSERT_TRUE(r.waitAt(0, 15, padded("Casablanca", 20)));
    r.keys({"Escape"});
    r.backInMenu("Enter Transactions");
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
}

// An edit, a removal, a duplicate key refused with the bell.
void editAndRemove(Rental &r) {
    r.choose("V", "E", "Title");
    r.type("brazil");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 5, "Brazil"));
    r.type("SciFi");
    r.keys({"Enter"});
    r.type("7");
    r.keys({"Escape"});
    r.backInMenu("Edit a Video");
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
    r.choose("V", "R", "Title");
    r.type("Casablanca");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 20, "Are you sure? (Y/N) "));
    r.type("Y");
    r.backInMenu("Remove a Video");
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
    const int bells = r.bells();
    r.choose("V", "A", "Title");
    r.type("ALIEN");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitBells(bells + 1));
    r.keys({"Escape"});
    r.backInMenu("Add a Video");
    r.keys({"Escape"});
    ASSERT_TRUE(r.quit());
}

// Videos, customers, a transaction list with an insert and a delete, an
// edit, a removal and a refused duplicate key: every kind of change the
// program makes.
void session(Rental &r) {
    addStock(r);
    enterTransactions(r);
    editAndRemove(r);
}

TEST(RentalDatabase, TheSameSessionEndsWithTheSameExportsOnBothBackends) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    TempDir files, server, out;
    {
        Rental r(files.path());
        session(r);
    }
    {
        // The program builds the tables itself (the owner may).
        Rental r(server.path(), withDatabase(db.ownerConninfo()));
        session(r);
    }
    // Nothing of the database's data went into the working directory.
    EXPECT_FALSE(fs::exists(server.path() / "misc.dat"));
    EXPECT_FALSE(fs::exists(server.path() / "video.dat"));
    const auto fromfiles = exportCsv(files.path(), "", out.path() / "files");
    const auto fromdb = exportCsv({}, db.clerkConninfo(), out.path() / "db");
    EXPECT_EQ(fromfiles, fromdb);
    EXPECT_NE(fromdb.at("transaction.csv").find("\"Inserted\""), std::string::npos)
        << fromdb.at("transaction.csv");
    EXPECT_EQ(fromdb.at("video.csv").find("Casablanca"), std::string::npos);
    // Readable by a person with plain SQL.
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(), "SELECT category FROM video WHERE title = 'Brazil'"),
              "SciFi");
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(), "SELECT address1 FROM customer WHERE account = 'jones'"),
              "  Oak Road");
    EXPECT_EQ(vnl::test::pgValue(db.clerkConninfo(), "SELECT released FROM video WHERE title = 'Alien'"),
              "1979-05-25");
    // The chains are sound; a back link a person broke by hand is found.
    std::string output;
    EXPECT_EQ(runCommand({VNLDATA_EXE, "check", RENTAL_VNL, "--database", db.clerkConninfo()}, &output), 0)
        << output;
    EXPECT_NE(output.find("clean"), std::string::npos) << output;
    vnl::test::pgExec(db.ownerConninfo(), "UPDATE transaction SET customerprev = 4 WHERE film = 'Inserted'");
    EXPECT_EQ(runCommand({VNLDATA_EXE, "check", RENTAL_VNL, "--database", db.clerkConninfo()}, &output), 1)
        << output;
    EXPECT_NE(output.find("its back link is 4"), std::string::npos) << output;
}

TEST(RentalDatabase, DataMovesBetweenADirectoryAndADatabaseLosslessly) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    TempDir files, back, out;
    {
        Rental r(files.path());
        session(r);
    }
    const auto original = exportCsv(files.path(), "", out.path() / "a");
    std::string output;
    ASSERT_EQ(runCommand({VNLDATA_EXE, "import", RENTAL_VNL, "--database", db.ownerConninfo(), "--from",
                          (out.path() / "a").string()},
                         &output),
              0)
        << output;
    EXPECT_EQ(exportCsv({}, db.ownerConninfo(), out.path() / "b"), original);
    // A second import into tables that hold records is refused.
    EXPECT_NE(runCommand({VNLDATA_EXE, "import", RENTAL_VNL, "--database", db.ownerConninfo(), "--from",
                          (out.path() / "a").string()},
                         &output),
              0);
    EXPECT_NE(output.find("already holds records"), std::string::npos) << output;
    // A program on the imported tables adds records after the imported ones.
    {
        TempDir work;
        Rental r(work.path(), withDatabase(db.clerkConninfo()));
        ASSERT_TRUE(r.atTopMenu());
        addVideo(r, {"Dune", "SciFi", "2", "2", "3.00", "010184"});
        ASSERT_TRUE(r.quit());
    }
    const auto added = exportCsv({}, db.ownerConninfo(), out.path() / "d");
    EXPECT_NE(added.at("video.csv").find("\"Dune\""), std::string::npos) << added.at("video.csv");
    EXPECT_NE(added.at("video.csv").find("\"Alien\""), std::string::npos) << added.at("video.csv");
    EXPECT_EQ(runCommand({VNLDATA_EXE, "check", RENTAL_VNL, "--database", db.ownerConninfo()}, &output), 0)
        << output;
    // And back into a directory.
    ASSERT_EQ(runCommand({VNLDATA_EXE, "import", RENTAL_VNL, (back.path() / "shop").string(), "--from",
                          (out.path() / "b").string()},
                         &output),
              0)
        << output;
    EXPECT_EQ(exportCsv(back.path() / "shop", "", out.path() / "c"), original);
}

// Two counters edit one video at once. Different fields: both changes are
// kept. The same field: the later write is refused and its clerk sees why;
// both programs carry on.
TEST(RentalDatabase, TwoCountersEditingOneVideo) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    TempDir da, db_;
    Rental a(da.path(), withDatabase(db.ownerConninfo()));
    ASSERT_TRUE(a.atTopMenu());
    addVideo(a, {"Alien", "Horror", "3", "2", "2.50", "250579"});
    Rental b(db_.path(), withDatabase(db.clerkConninfo()));
    ASSERT_TRUE(b.atTopMenu());
    auto edit = [](Rental &r, const std::string &shown) {
        r.choose("V", "E", "Title");
        r.type("alien");
        r.keys({"Enter"});
        ASSERT_TRUE(r.waitAt(30, 6, shown)) << r.screenText();
    };
    auto category = [&] {
        return vnl::test::pgValue(db.clerkConninfo(), "SELECT category || ' ' || copies FROM video");
    };
    // a changes the copies, b the category, b first.
    edit(a, "Horror");
    edit(b, "Horror");
    b.type("Comedy");
    b.keys({"Escape"});
    b.backInMenu("Edit a Video");
    a.keys({"Enter"});
    ASSERT_TRUE(a.waitCursor(30, 7));
    a.type("9");
    a.keys({"Escape"});
    a.backInMenu("Edit a Video");
    EXPECT_EQ(category(), "Comedy 9");
    // Both change the category: a's is stored, b's refused with the message.
    a.keys({"Escape"});
    ASSERT_TRUE(a.atTopMenu());
    b.keys({"Escape"});
    ASSERT_TRUE(b.atTopMenu());
    edit(a, "Comedy");
    edit(b, "Comedy");
    a.type("Drama");
    a.keys({"Escape"});
    a.backInMenu("Edit a Video");
    EXPECT_EQ(category(), "Drama 9");
    b.type("Western");
    b.keys({"Escape"});
    ASSERT_TRUE(b.waitFor("This record was changed at another counter")) << b.screenText();
    EXPECT_EQ(category(), "Drama 9");
    b.keys({"Enter"});
    b.backInMenu("Edit a Video");
    EXPECT_EQ(b.screenText().find("another counter"), std::string::npos) << b.screenText();
    // b carries on: showing the video shows what a stored.
    b.keys({"Escape"});
    ASSERT_TRUE(b.atTopMenu());
    b.choose("V", "D", "Title");
    b.type("alien");
    b.keys({"Enter"});
    ASSERT_TRUE(b.waitAt(30, 6, "Drama")) << b.screenText();
    b.keys({"Enter"});
    b.backInMenu("Display a Video");
    b.keys({"Escape"});
    EXPECT_TRUE(b.quit());
    a.keys({"Escape"});
    EXPECT_TRUE(a.quit());
}

struct StartCase {
    const char *why;
    std::string conninfo;
    std::vector<std::string> said;     // on the screen after the program ended
    std::vector<std::string> notsaid;  // never on it
};

TEST(RentalDatabase, AStartOnAServerItCannotUseSaysWhyAndEndsWithStatusOne) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase empty, other;
    // A database whose tables hold another layout of the video file.
    std::string output;
    ASSERT_EQ(runCommand({VNLDATA_EXE, "schema", RENTAL_VNL, "--database", other.ownerConninfo()}, &output),
              0)
        << output;
    vnl::test::pgExec(other.ownerConninfo(),
                      "UPDATE vnl_layout SET fingerprint = 'f00' WHERE file = 'video'");
    const StartCase cases[] = {
        {"no server at the address",
         "host=127.0.0.1 port=1 user=clerk password=sesame connect_timeout=3",
         {"127.0.0.1", "Connection refused"},
         {"sesame"}},
        {"a role that may not build the tables", empty.clerkConninfo(), {"vnldata schema"}, {}},
        {"tables of another layout",
         other.clerkConninfo(),
         {"layout of file 'video'", "vnldata migrate"},
         {}},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        Rental r(dir.path(), withDatabase(c.conninfo));
        EXPECT_EQ(r.exitStatus(), 1);
        const std::string screen = r.screenText();
        for (const std::string &s : c.said) EXPECT_NE(screen.find(s), std::string::npos) << screen;
        for (const std::string &s : c.notsaid) EXPECT_EQ(screen.find(s), std::string::npos) << screen;
    }
    // Nothing was built where the role may not.
    EXPECT_EQ(vnl::test::pgValue(empty.ownerConninfo(),
                                 "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
              "0");
}

}  // namespace
