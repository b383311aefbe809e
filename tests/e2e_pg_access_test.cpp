// Who may reach a shop's database and what they may do there: TLS with
// verify-full against a certificate made here (a wrong host name, an unknown
// authority or a plain connection is refused), and the programs' row-only
// role, which reads and writes rows but changes no part of the schema.
#include "pg_cluster.h"
#include "run_command.h"
#include "temp_dir.h"
#include "tmux_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vnl::test::PgCluster;
using vnl::test::PgDatabase;
using vnl::test::PgError;
using vnl::test::pgExec;
using vnl::test::pgValue;

void openssl(const std::vector<std::string> &args, const fs::path &dir) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = runCommand(argv, dir.string());
    ASSERT_EQ(r.status, 0) << "openssl " << args[0] << ":\n" << r.out;
}

// A certificate authority, a server certificate for "localhost" and client
// certificates whose common names are roles, all made in `dir`.
struct Certificates {
    explicit Certificates(const fs::path &dir) : dir(dir) {}
    const fs::path dir;

    void authority(const std::string &name) {
        openssl(
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
             "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", name + ".key", "-out", name + ".crt"},
            dir);
    }
    // <name>.crt and <name>.key, signed by `ca`, for `cn`; `altName` e.g.
    // "DNS:localhost" (none for a client).
    void signedBy(const std::string &ca, const std::string &name, const std::string &cn,
                  const std::string &altName = "") {
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", "/CN=" + cn, "-keyout", name + ".key", "-out", name + ".csr"},
                dir);
        std::vector<std::string> sign{"x509",      "-req",   "-in",        name + ".csr",     "-CA",
                                      ca + ".crt", "-CAkey", ca + ".key",  "-CAcreateserial", "-days",
                                      "2",         "-out",   name + ".crt"};
        if (!altName.empty()) {
            std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << altName << "\n";
            sign.insert(sign.end(), {"-extfile", name + ".ext"});
        }
        openssl(sign, dir);
        fs::permissions(dir / (name + ".key"), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string operator()(const std::string &file) const { return (dir / file).string(); }
};

// The rental program in tmux with VNL_DATABASE; the shell around it prints
// its exit status once it ends.
class RentalOn {
  public:
    explicit RentalOn(const std::string &database) : dir_("vnl-pg-rental") {
        vnl::test::TmuxOptions o;
        o.workdir = dir_.path().string();
        o.env["VNL_DATABASE"] = database;
        session_ =
            std::make_unique<vnl::test::TmuxSession>(std::string(RENTAL_EXE) + "; echo PROGRAM ENDED $?", o);
    }
    bool atTopMenu() { return session_->waitForAt(12, 6, "Videos", std::chrono::seconds(20)); }
    // Adds a video with this title from the top menu and goes back there.
    void addVideo(const std::string &title) {
        session_->type("VA");
        ASSERT_TRUE(session_->waitForAt(10, 5, "Title")) << text();
        session_->type(title);
        session_->keys({"Enter"});
        ASSERT_TRUE(session_->waitForAt(10, 6, "Category")) << text();
        session_->keys({"Escape"});
        session_->keys({"Escape"});
        ASSERT_TRUE(atTopMenu()) << text();
    }
    // ESC in the top menu; the exit status.
    int quit() {
        session_->keys({"Escape"});
        return status();
    }
    int status() {
        if (!session_->waitFor("PROGRAM ENDED", std::chrono::seconds(20))) return -1;
        const std::string t = text();
        return std::atoi(t.c_str() + t.find("PROGRAM ENDED") + 14);
    }
    std::string text() {
        std::string all;
        for (const std::string &line : session_->screen()) all += line + "\n";
        return all;
    }
    bool alternateScreen() { return session_->query("#{alternate_on}") == "1"; }

  private:
    vnl::test::TempDir dir_;
    std::unique_ptr<vnl::test::TmuxSession> session_;
};

// A port on the loopback address that nothing listens on just now.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

class PgTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!vnl::test::pgServerInstalled()) return;
        dir_ = new vnl::test::TempDir("vnl-tls");
        Certificates make(dir_->path());
        make.authority("ca");
        make.authority("stranger_ca");
        make.signedBy("ca", "server", "localhost", "DNS:localhost");
        make.signedBy("ca", "clerk", vnl::test::kPgClerkRole);
        make.signedBy("stranger_ca", "forged_clerk", vnl::test::kPgClerkRole);
        if (::testing::Test::HasFatalFailure()) return;
        vnl::test::PgClusterOptions o;
        o.tcpPort = freePort();
        o.sslCert = dir_->path() / "server.crt";
        o.sslKey = dir_->path() / "server.key";
        o.sslClientCa = dir_->path() / "ca.crt";
        cluster_ = new PgCluster(o);
    }
    static void TearDownTestSuite() {
        delete cluster_;
        delete dir_;
        cluster_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        VNL_NEED_PG_SERVER();
        ASSERT_NE(cluster_, nullptr) << "the TLS cluster did not start";
    }
    // A conninfo over TCP with the clerk's certificate, then `extra`
    // (later keywords replace earlier ones).
    static std::string tcp(const std::string &extra) {
        Certificates at(dir_->path());
        return "host=localhost port=" + std::to_string(cluster_->tcpPort()) +
               " dbname=postgres user=" + vnl::test::kPgClerkRole +
               " sslmode=verify-full sslrootcert=" + at("ca.crt") + " sslcert=" + at("clerk.crt") +
               " sslkey=" + at("clerk.key") + " connect_timeout=10 " + extra;
    }
    static vnl::test::TempDir *dir_;
    static PgCluster *cluster_;
};
vnl::test::TempDir *PgTls::dir_ = nullptr;
PgCluster *PgTls::cluster_ = nullptr;

TEST_F(PgTls, VerifyFullConnectsToTheNamedHost) {
    const std::string c = tcp("");
    EXPECT_EQ(pgValue(c, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "t");
    EXPECT_EQ(pgValue(c, "SELECT current_user"), vnl::test::kPgClerkRole);
    EXPECT_EQ(pgValue(c, "SELECT inet_server_addr()"), "127.0.0.1");
}

TEST_F(PgTls, RefusedConnections) {
    Certificates at(dir_->path());
    struct Case {
        const char *what;
        std::string extra;
        const char *message;  // part of libpq's or the server's message
    };
    const Case cases[] = {
        {"a host name the certificate does not carry", "host=vnl-elsewhere.invalid hostaddr=127.0.0.1",
         "does not match host name"},
        {"the address instead of the name", "host=127.0.0.1", "does not match host name"},
        {"an authority the client does not trust", "sslrootcert=" + at("stranger_ca.crt"),
         "certificate verify failed"},
        {"no TLS at all", "sslmode=disable", "pg_hba.conf rejects connection"},
        {"no client certificate", "sslcert=" + at("absent.crt") + " sslkey=" + at("absent.key"),
         "requires a valid client certificate"},
        {"a client certificate from another authority",
         "sslcert=" + at("forged_clerk.crt") + " sslkey=" + at("forged_clerk.key"), "unknown ca"},
        {"the clerk's certificate for another role", std::string("user=") + vnl::test::kPgOwnerRole,
         "certificate authentication failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            pgValue(tcp(c.extra), "SELECT 1");
            ADD_FAILURE() << "connected";
        } catch (const PgError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The program itself over TLS: it runs as the clerk by certificate, and a
// server under another name ends it with a message that names the host and
// keeps the password to itself.
TEST_F(PgTls, TheProgramConnectsOnlyToTheNamedServer) {
    PgDatabase db(*cluster_);
    {
        RentalOn owner(db.ownerConninfo());  // builds the tables
        ASSERT_TRUE(owner.atTopMenu()) << owner.text();
        EXPECT_EQ(owner.quit(), 0) << owner.text();
    }
    {
        RentalOn clerk(tcp("dbname=" + db.name()));
        ASSERT_TRUE(clerk.atTopMenu()) << clerk.text();
        clerk.addVideo("OVER TLS");
        EXPECT_EQ(clerk.quit(), 0) << clerk.text();
    }
    EXPECT_EQ(pgValue(db.superConninfo(), "SELECT count(*) FROM video WHERE title LIKE 'OVER TLS%'"), "1");

    RentalOn stranger(
        tcp("dbname=" + db.name() + " host=vnl-elsewhere.invalid hostaddr=127.0.0.1 password=NotShown42"));
    EXPECT_EQ(stranger.status(), 1) << stranger.text();
    const std::string shown = stranger.text();
    EXPECT_NE(shown.find("vnl-elsewhere.invalid"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("NotShown42"), std::string::npos) << shown;
    EXPECT_FALSE(stranger.alternateScreen()) << "the terminal was not put back";
}

// Each statement works for the owner (inside a transaction rolled back) and
// is refused to the clerk for want of privilege, while the clerk's row work
// goes through.
TEST(PgRoles, TheClerkChangesRowsButNotTheSchema) {
    VNL_NEED_PG_SERVER();
    PgDatabase db;
    pgExec(db.ownerConninfo(),
           "CREATE TABLE customer (id serial PRIMARY KEY, name text NOT NULL);"
           "CREATE INDEX customer_name ON customer (name)");

    const std::string clerk = db.clerkConninfo();
    pgExec(clerk, "INSERT INTO customer (name) VALUES ('ADAMS'), ('BAKER')");
    pgExec(clerk, "UPDATE customer SET name = 'BAKER JR' WHERE name = 'BAKER'");
    pgExec(clerk, "DELETE FROM customer WHERE name = 'ADAMS'");
    EXPECT_EQ(pgValue(clerk, "SELECT string_agg(name, ',') FROM customer"), "BAKER JR");
    EXPECT_EQ(pgValue(clerk, "SELECT nextval('customer_id_seq') > 2"), "t");

    const char *schemaChanges[] = {
        "CREATE TABLE extra (n integer)",
        "ALTER TABLE customer ADD COLUMN phone text",
        "ALTER TABLE customer DROP COLUMN name",
        "DROP TABLE customer",
        "CREATE INDEX customer_id_name ON customer (id, name)",
        "DROP INDEX customer_name",
        "TRUNCATE customer",
        "CREATE SCHEMA side",
        "CREATE VIEW names AS SELECT name FROM customer",
        "ALTER SEQUENCE customer_id_seq RESTART WITH 1",
    };
    for (const char *sql : schemaChanges) {
        SCOPED_TRACE(sql);
        EXPECT_NO_THROW(pgExec(db.ownerConninfo(), std::string("BEGIN;") + sql + ";ROLLBACK"));
        try {
            pgExec(clerk, sql);
            ADD_FAILURE() << "the clerk's statement went through";
        } catch (const PgError &e) {
            EXPECT_EQ(e.sqlstate, "42501") << e.what();  // insufficient_privilege
        }
    }
    EXPECT_EQ(pgValue(db.ownerConninfo(),
                      "SELECT count(*) FROM information_schema.columns WHERE table_name = 'customer'"),
              "2");
}

// The programs' role on a database without the tables is refused with the
// step that builds them; once the owner has built them it runs.
TEST(PgRoles, TheClerksProgramNeedsTheTablesBuiltByTheOwner) {
    VNL_NEED_PG_SERVER();
    PgDatabase db;
    {
        RentalOn clerk(db.clerkConninfo());
        EXPECT_EQ(clerk.status(), 1) << clerk.text();
        EXPECT_NE(clerk.text().find("vnldata schema"), std::string::npos) << clerk.text();
    }
    EXPECT_EQ(pgValue(db.superConninfo(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
    {
        RentalOn owner(db.ownerConninfo());
        ASSERT_TRUE(owner.atTopMenu()) << owner.text();
        EXPECT_EQ(owner.quit(), 0) << owner.text();
    }
    RentalOn clerk(db.clerkConninfo());
    ASSERT_TRUE(clerk.atTopMenu()) << clerk.text();
    clerk.addVideo("ROWS ONLY");
    EXPECT_EQ(clerk.quit(), 0) << clerk.text();
    EXPECT_EQ(pgValue(db.clerkConninfo(), "SELECT count(*) FROM video"), "1");
}

}  // namespace
