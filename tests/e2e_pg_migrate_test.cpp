// vnldata migrate on a PostgreSQL database: the records carried exactly as
// a migrate of a data directory carries them, the program of the new
// description running on the result with the rights the clerk had, every
// refusal leaving the tables as they were, and a vnldata killed at any
// moment leaving the old data or the new, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "pg_cluster.h"
#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vnl::test::pgExec;
using vnl::test::pgValue;

namespace {

using Export = std::map<std::string, std::string>;

// The rental description with one text widened, a field of the customer
// removed and another added.
std::string changeddescription() {
    std::string d = vnl::test::readfile(RENTAL_VNL);
    auto swap = [&](const std::string &from, const std::string &to) {
        const size_t at = d.find(from);
        if (at != std::string::npos) d.replace(at, from.size(), to);
        return at != std::string::npos;
    };
    if (!swap("str 20 category", "str 30 category") || !swap("\tstr 20 address3\n", "\tstr 12 phone\n"))
        return {};
    while (swap("customer.address3", "customer.phone")) {
    }
    return d;
}

// The rental description whose category holds four characters: "Horror"
// does not fit.
std::string narrowdescription() {
    std::string d = vnl::test::readfile(RENTAL_VNL);
    const size_t at = d.find("str 20 category");
    return at == std::string::npos ? std::string() : d.replace(at, 15, "str 4 category");
}

class DatabaseMigrate : public ::testing::Test {
  protected:
    const vnl::test::TempDir tmp_{"e2e_pg_migrate"};
    const fs::path changed_ = tmp_.path() / "changed.vnl", narrow_ = tmp_.path() / "narrow.vnl";
    const fs::path csv_ = tmp_.path() / "csv";

    void SetUp() override {
        const std::string c = changeddescription(), n = narrowdescription();
        ASSERT_FALSE(c.empty());
        ASSERT_FALSE(n.empty());
        std::ofstream(changed_) << c;
        std::ofstream(narrow_) << n;
        writecsv(3, 2, 3);
    }

    // `videos` videos, `customers` customers and `rentals` transactions
    // spread over them, as an export holds them.
    void writecsv(int videos, int customers, int rentals) {
        fs::create_directories(csv_);
        std::ofstream v(csv_ / "video.csv"), c(csv_ / "customer.csv"), t(csv_ / "transaction.csv");
        v << "title,category,copies,instock,charge,released\r\n";
        const char *kinds[] = {"Horror", "Comedy", "Drama"};
        for (int i = 0; i < videos; ++i)
            v << "\"Video " << i << "\",\"" << kinds[i % 3] << "\"," << i % 9 + 1 << "," << i % 3 << ",2."
              << i % 10 << "0,\"12.05.79\"\r\n";
        c << "account,fullname,address1,address2,address3\r\n";
        for (int i = 0; i < customers; ++i)
            c << "\"acct" << i << "\",\"Name " << i << "\",\"" << i << " Elm Street\",\"Town\",\"Zone "
              << i % 7 << "\"\r\n";
        t << "film,transdate,kind,@customer\r\n";
        for (int i = 0; i < rentals; ++i)
            t << "\"Video " << i % std::max(videos, 1) << "\",\"0" << i % 9 + 1 << ".02.03\",\"R\",\"acct"
              << i % std::max(customers, 1) << "\"\r\n";
    }

    static CommandResult vnldata(std::vector<std::string> args, const std::string &workdir = {}) {
        args.insert(args.begin(), VNLDATA_EXE);
        return runCommand(args, workdir);
    }

    // A database of the rental layout holding the records of csv_, its
    // tables made by `vnldata schema --grant` with no default rights for
    // the clerk, so every right the clerk has is one the schema gave.
    void load(const vnl::test::PgDatabase &db) {
        pgExec(db.ownerConninfo(),
               std::string("ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE ALL ON TABLES FROM ") +
                   vnl::test::kPgClerkRole +
                   "; ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE ALL ON SEQUENCES FROM " +
                   vnl::test::kPgClerkRole);
        CommandResult r = vnldata(
            {"schema", RENTAL_VNL, "--database", db.ownerConninfo(), "--grant", vnl::test::kPgClerkRole});
        ASSERT_EQ(r.status, 0) << r.out;
        r = vnldata({"import", RENTAL_VNL, "--database", db.ownerConninfo(), "--from", csv_.string()});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // The CSV export of every file of the description, from a directory or
    // (args "--database", CONNINFO) a database; empty when it is refused.
    Export exported(const std::string &vnl, const std::vector<std::string> &where) {
        static int n = 0;
        const fs::path out = tmp_.path() / ("export" + std::to_string(++n));
        std::vector<std::string> args = {"export", vnl};
        args.insert(args.end(), where.begin(), where.end());
        args.insert(args.end(), {"-o", out.string()});
        if (vnldata(args).status != 0) return {};
        Export files;
        for (const auto &e : fs::directory_iterator(out))
            files[e.path().filename().string()] = vnl::test::readfile(e.path());
        return files;
    }

    // What the same records give when a data directory is migrated to
    // `to` (default: changed_), with `options`.
    Export migratedindirectory(fs::path to = {}, const std::vector<std::string> &options = {}) {
        if (to.empty()) to = changed_;
        static int n = 0;
        const fs::path dir = tmp_.path() / ("dir" + std::to_string(++n));
        CommandResult r = vnldata({"import", RENTAL_VNL, dir.string(), "--from", csv_.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> args = {"migrate", to.string(), dir.string()};
        args.insert(args.end(), options.begin(), options.end());
        r = vnldata(args);
        EXPECT_EQ(r.status, 0) << r.out;
        return exported(to.string(), {dir.string()});
    }
};

bool privileged(const vnl::test::PgDatabase &db, const std::string &function, const std::string &relation,
                const std::string &right) {
    return pgValue(db.superConninfo(), "SELECT " + function + "($1, $2, $3)",
                   {vnl::test::kPgClerkRole, relation, right}) == "t";
}

// The main road: the database migrated without old.vnl (the tables keep
// their description) exports exactly what the migrated directory exports,
// checks clean, keeps the clerk's rights, and the program of the new
// description starts on it as the clerk and shows the records.
TEST_F(DatabaseMigrate, TheDatabaseEndsAsTheMigratedDirectoryAndTheNewProgramRunsOnIt) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    ASSERT_NO_FATAL_FAILURE(load(db));
    const Export want = migratedindirectory();
    ASSERT_EQ(want.size(), 3u);

    const fs::path work = tmp_.path() / "work";
    fs::create_directories(work);
    CommandResult r =
        vnldata({"migrate", changed_.string(), "--database", db.ownerConninfo()}, work.string());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *said : {"customer.address3: removed", "customer.phone: new field, blank",
                             "backup: ", "video: 3 records", "transaction: 3 records", "8 records: clean"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
    // The backup holds the old records and the description they were read with.
    size_t backups = 0;
    for (const auto &e : fs::directory_iterator(work)) {
        ++backups;
        EXPECT_NE(vnl::test::readfile(e.path() / "customer.csv").find("Zone 1"), std::string::npos);
        EXPECT_EQ(vnl::test::readfile(e.path() / "description.vnl"), vnl::test::readfile(RENTAL_VNL));
    }
    EXPECT_EQ(backups, 1u);

    EXPECT_EQ(exported(changed_.string(), {"--database", db.clerkConninfo()}), want);
    r = vnldata({"check", changed_.string(), "--database", db.ownerConninfo()});
    EXPECT_EQ(r.status, 0) << r.out;
    // The old description no longer fits the tables.
    EXPECT_TRUE(exported(RENTAL_VNL, {"--database", db.ownerConninfo()}).empty());

    // The rights schema --grant gave, on the tables made anew.
    const struct {
        const char *function, *relation, *right;
        bool held;
    } rights[] = {
        {"has_table_privilege", "video", "INSERT", true},
        {"has_table_privilege", "customer", "UPDATE", true},
        {"has_table_privilege", "transaction", "DELETE", true},
        {"has_table_privilege", "vnl_header", "UPDATE", true},
        {"has_table_privilege", "vnl_layout", "SELECT", true},
        {"has_table_privilege", "vnl_layout", "UPDATE", false},
        {"has_table_privilege", "video", "TRUNCATE", false},
        {"has_sequence_privilege", "video_vnl_pos", "USAGE", true},
        {"has_sequence_privilege", "transaction_vnl_pos", "UPDATE", true},
    };
    for (const auto &w : rights)
        EXPECT_EQ(privileged(db, w.function, w.relation, w.right), w.held) << w.relation << " " << w.right;

    // The program of the new description, as a counter runs it.
    const fs::path program = tmp_.path() / "changed";
    r = runCommand({VNLC_EXE, changed_.string(), "-o", program.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    vnl::test::TmuxOptions opt;
    opt.workdir = work.string();
    opt.env["VNL_DATABASE"] = db.clerkConninfo();
    vnl::test::TmuxSession s("'" + program.string() + "'", opt);
    ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    for (const char *title : {"Video 1", "Video 2"}) {
        s.type("V");
        s.type("D");
        ASSERT_TRUE(s.waitForAt(10, 5, "Title")) << s.row(5);
        s.type(title);
        s.keys({"Enter"});
        EXPECT_TRUE(s.waitForAt(30, 6, title[6] == '1' ? "Comedy" : "Drama")) << s.row(6);
        s.keys({"Escape"});
        s.keys({"Escape"});
        ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    }
    // A new video with a category only the widened field holds: the clerk
    // writes the new tables, past the migrated records.
    s.type("V");
    s.type("A");
    ASSERT_TRUE(s.waitForAt(10, 5, "Title")) << s.row(5);
    s.type("Dune");
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitForAt(10, 6, "Category")) << s.row(6);
    for (const char *field : {"Science fiction and fantasy", "2", "2", "3.00", "010184"}) {
        s.type(field);
        s.keys({"Enter"});
    }
    ASSERT_TRUE(s.waitFor("Add a Video"));
    s.keys({"Escape"});
    ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::string videos;
    while (std::chrono::steady_clock::now() < until && videos.find("Dune") == std::string::npos) {
        videos = exported(changed_.string(), {"--database", db.ownerConninfo()})["video.csv"];
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(videos.find("\"Dune\",\"Science fiction and fantasy\""), std::string::npos) << videos;
    EXPECT_NE(videos.find("\"Video 2\""), std::string::npos) << videos;
    EXPECT_EQ(vnldata({"check", changed_.string(), "--database", db.ownerConninfo()}).status, 0);
}

// Refused migrates: each says why and leaves the tables as they were (the
// export of the old description the same before and after).
TEST_F(DatabaseMigrate, ARefusedMigrateLeavesTheTablesAsTheyWere) {
    VNL_NEED_PG_SERVER();
    const struct Case {
        const char *why;
        std::function<void(const vnl::test::PgDatabase &)> before;
        std::function<std::vector<std::string>(const vnl::test::PgDatabase &)> args;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"the clerk's role",
         nullptr,
         [&](const vnl::test::PgDatabase &db) {
             return std::vector<std::string>{changed_.string(), "--database", db.clerkConninfo()};
         },
         2,
         {"the role vnl_clerk may not replace the tables", "drops the tables", "owner vnl_owner"}},
        {"a value that does not fit",
         nullptr,
         [&](const vnl::test::PgDatabase &db) {
             return std::vector<std::string>{narrow_.string(), "--database", db.ownerConninfo()};
         },
         1,
         {"Horror", "--truncate", "nothing changed"}},
        {"old.vnl of another layout",
         nullptr,
         [&](const vnl::test::PgDatabase &db) {
             return std::vector<std::string>{changed_.string(), changed_.string(), "--database",
                                             db.ownerConninfo()};
         },
         2,
         {"another layout of file 'customer'", "changed.vnl describes"}},
        {"a view of a report on the old table",
         [](const vnl::test::PgDatabase &db) {
             pgExec(db.ownerConninfo(), "CREATE VIEW report AS SELECT title, category FROM video");
         },
         [&](const vnl::test::PgDatabase &db) {
             return std::vector<std::string>{changed_.string(), "--database", db.ownerConninfo()};
         },
         2,
         {"the server refused the dropping of the old tables", "report", "nothing changed"}},
        {"no description kept",
         [](const vnl::test::PgDatabase &db) { pgExec(db.ownerConninfo(), "DELETE FROM vnl_description"); },
         [&](const vnl::test::PgDatabase &db) {
             return std::vector<std::string>{changed_.string(), "--database", db.ownerConninfo()};
         },
         2,
         {"keeps no description", "vnldata migrate old.vnl"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        vnl::test::PgDatabase db;
        ASSERT_NO_FATAL_FAILURE(load(db));
        if (c.before) c.before(db);
        const Export before = exported(RENTAL_VNL, {"--database", db.ownerConninfo()});
        ASSERT_EQ(before.size(), 3u);
        std::vector<std::string> args = c.args(db);
        args.insert(args.begin(), "migrate");
        const CommandResult r = vnldata(args, tmp_.path().string());
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string &s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        EXPECT_EQ(exported(RENTAL_VNL, {"--database", db.ownerConninfo()}), before);
        EXPECT_EQ(vnldata({"check", RENTAL_VNL, "--database", db.ownerConninfo()}).status, 0);
    }
    // With the description given, the database that keeps none migrates.
    vnl::test::PgDatabase db;
    ASSERT_NO_FATAL_FAILURE(load(db));
    pgExec(db.ownerConninfo(), "DELETE FROM vnl_description");
    const CommandResult r = vnldata(
        {"migrate", RENTAL_VNL, changed_.string(), "--database", db.ownerConninfo()}, tmp_.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(exported(changed_.string(), {"--database", db.ownerConninfo()}), migratedindirectory());
}

// Until the server has ended every session on the database (a killed
// client's transaction is rolled back when its session ends).
void settled(const vnl::test::PgDatabase &db) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until &&
           pgValue(db.superConninfo(),
                   "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
                   {db.name()}) != "0")
        std::this_thread::sleep_for(20ms);
}

// --truncate cuts what does not fit as it does in a directory, and says
// so in the same words. The database here is VNL_DATABASE's: the two
// descriptions name no directory.
TEST_F(DatabaseMigrate, TruncateCutsTheValuesAsInADirectory) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    ASSERT_NO_FATAL_FAILURE(load(db));
    const CommandResult r = runCommand({"env", "VNL_DATABASE=" + db.ownerConninfo(), VNLDATA_EXE, "migrate",
                                        RENTAL_VNL, narrow_.string(), "--truncate"},
                                       tmp_.path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("video record 1, category: 'Horror' stored as 'Horr'"), std::string::npos) << r.out;
    const Export got = exported(narrow_.string(), {"--database", db.ownerConninfo()});
    EXPECT_NE(got.at("video.csv").find("\"Horr\""), std::string::npos) << got.at("video.csv");
    EXPECT_EQ(got, migratedindirectory(narrow_, {"--truncate"}));
}

// A program connected to the database: the migrate is refused and changes
// nothing; once the program has ended it runs.
TEST_F(DatabaseMigrate, AConnectedProgramKeepsTheTablesFromBeingReplaced) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    ASSERT_NO_FATAL_FAILURE(load(db));
    const Export before = exported(RENTAL_VNL, {"--database", db.ownerConninfo()});
    {
        vnl::test::TmuxOptions opt;
        opt.workdir = tmp_.path().string();
        opt.env["VNL_DATABASE"] = db.clerkConninfo();
        vnl::test::TmuxSession s(std::string("'") + RENTAL_EXE + "'", opt);
        ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
        const CommandResult r =
            vnldata({"migrate", changed_.string(), "--database", db.ownerConninfo()}, tmp_.path().string());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("in use by a program"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
        // The clerk's role hears about its role first.
        const CommandResult clerk =
            vnldata({"migrate", changed_.string(), "--database", db.clerkConninfo()}, tmp_.path().string());
        EXPECT_EQ(clerk.status, 2) << clerk.out;
        EXPECT_NE(clerk.out.find("may not replace the tables"), std::string::npos) << clerk.out;
        EXPECT_EQ(exported(RENTAL_VNL, {"--database", db.ownerConninfo()}), before);
    }
    // The session's end ends the program; its connection goes with it.
    settled(db);
    const CommandResult r =
        vnldata({"migrate", changed_.string(), "--database", db.ownerConninfo()}, tmp_.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
}

// A program that starts while the tables are being replaced (the lock
// the migrate holds, taken here by hand, and the layout changed under it)
// waits for the lock, then checks the layout of the tables it finds and
// refuses them, writing nothing.
TEST_F(DatabaseMigrate, AProgramStartingDuringAMigrateWaitsAndChecksTheNewLayout) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgDatabase db;
    ASSERT_NO_FATAL_FAILURE(load(db));
    PGconn *held = PQconnectdb(db.ownerConninfo().c_str());
    ASSERT_EQ(PQstatus(held), CONNECTION_OK) << PQerrorMessage(held);
    auto exec = [&](const char *sql) {
        PGresult *r = PQexec(held, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    };
    const std::string video =
        pgValue(db.ownerConninfo(), "SELECT fingerprint FROM vnl_layout WHERE file = 'video'");
    ASSERT_TRUE(exec("BEGIN"));
    ASSERT_TRUE(exec("SELECT pg_advisory_xact_lock(7264)"));
    ASSERT_TRUE(exec("UPDATE vnl_layout SET fingerprint = 'f00' WHERE file = 'video'"));
    const Export before = exported(RENTAL_VNL, {"--database", db.ownerConninfo()});
    vnl::test::TmuxOptions opt;
    opt.workdir = tmp_.path().string();
    opt.env["VNL_DATABASE"] = db.clerkConninfo();
    vnl::test::TmuxSession s(std::string("'") + RENTAL_EXE + "'; echo \"status=$?\"", opt);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(s.waitFor("Videos", 1ms)) << "the program ran beside the migrate";
    EXPECT_FALSE(s.waitFor("status=", 1ms)) << s.row(0) << s.row(1);
    ASSERT_TRUE(exec("COMMIT"));
    EXPECT_TRUE(s.waitFor("status=1")) << s.row(0) << "\n" << s.row(1) << "\n" << s.row(2);
    std::string screen;
    for (int y = 0; y < 25; ++y) screen += s.row(y);
    EXPECT_NE(screen.find("layout of file 'video'"), std::string::npos) << screen;
    PQfinish(held);
    // With the layout put back, the records are those it found.
    pgExec(db.ownerConninfo(), "UPDATE vnl_layout SET fingerprint = '" + video + "' WHERE file = 'video'");
    EXPECT_EQ(exported(RENTAL_VNL, {"--database", db.ownerConninfo()}), before);
}

// Runs vnldata migrate and kills it with SIGKILL as soon as `killnow`
// (asked with the time it has run) says so; returns how long it ran.
std::chrono::microseconds migratekilled(const std::vector<std::string> &args, const std::string &workdir,
                                        const std::function<bool(std::chrono::microseconds)> &killnow,
                                        bool &finished) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> argv = {VNLDATA_EXE, "migrate"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(workdir.c_str()) != 0) _exit(127);
        std::vector<char *> raw;
        for (std::string &a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    };
    int status = 0;
    bool killed = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!killed && killnow && killnow(elapsed())) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(100us);
    }
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return elapsed();
}

// vnldata killed at instants spread over a migrate of some thousand
// records, and while the server stores the new records: the database then
// holds the old records under the old layout or the new ones under the
// new, whole and clean, never a mix.
TEST_F(DatabaseMigrate, AKilledMigrateLeavesTheOldDataOrTheNewWhole) {
    VNL_NEED_PG_SERVER();
    writecsv(3000, 600, 3000);
    const Export migrated = migratedindirectory();
    ASSERT_EQ(migrated.size(), 3u);
    std::chrono::microseconds whole{};
    {
        vnl::test::PgDatabase db;
        ASSERT_NO_FATAL_FAILURE(load(db));
        bool finished = false;
        whole = migratekilled({changed_.string(), "--database", db.ownerConninfo()}, tmp_.path().string(), {},
                              finished);
        ASSERT_TRUE(finished);
        EXPECT_EQ(exported(changed_.string(), {"--database", db.ownerConninfo()}), migrated);
    }
    std::printf("a whole migrate of 6600 records took %lld us\n", static_cast<long long>(whole.count()));
    struct When {
        std::string what;
        std::function<bool(const vnl::test::PgDatabase &, std::chrono::microseconds)> killnow;
    };
    std::vector<When> whens;
    for (double at : {0.02, 0.15, 0.3, 0.45, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 1.0, 1.1}) {
        const auto delay = std::chrono::microseconds(static_cast<long long>(at * whole.count()));
        whens.push_back(
            {"after " + std::to_string(delay.count()) + " us",
             [delay](const vnl::test::PgDatabase &, std::chrono::microseconds ran) { return ran >= delay; }});
    }
    whens.push_back({"while the server stores the records",
                     [](const vnl::test::PgDatabase &db, std::chrono::microseconds) {
                         return pgValue(db.superConninfo(),
                                        "SELECT count(*) FROM pg_stat_activity WHERE datname = $1"
                                        " AND query LIKE 'INSERT INTO%'",
                                        {db.name()}) != "0";
                     }});
    int old = 0, fresh = 0;
    for (const When &when : whens) {
        vnl::test::PgDatabase db;
        SCOPED_TRACE(when.what);
        ASSERT_NO_FATAL_FAILURE(load(db));
        const Export before = exported(RENTAL_VNL, {"--database", db.ownerConninfo()});
        ASSERT_EQ(before.size(), 3u);
        bool finished = false;
        migratekilled(
            {changed_.string(), "--database", db.ownerConninfo()}, tmp_.path().string(),
            [&](std::chrono::microseconds ran) { return when.killnow(db, ran); }, finished);
        settled(db);
        const bool isold = vnldata({"check", RENTAL_VNL, "--database", db.ownerConninfo()}).status == 0;
        const bool isnew =
            vnldata({"check", changed_.string(), "--database", db.ownerConninfo()}).status == 0;
        ASSERT_NE(isold, isnew) << "exactly one layout checks clean";
        std::printf("killed %s: the %s data\n", when.what.c_str(), isold ? "old" : "new");
        if (isold) {
            ++old;
            EXPECT_EQ(exported(RENTAL_VNL, {"--database", db.ownerConninfo()}), before);
        } else {
            ++fresh;
            EXPECT_EQ(exported(changed_.string(), {"--database", db.ownerConninfo()}), migrated);
        }
        EXPECT_FALSE(finished && isold) << "a migrate that ended well left the old tables";
    }
    std::printf("killed migrates: %d left the old data, %d the new\n", old, fresh);
}

}  // namespace
