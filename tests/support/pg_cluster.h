// Throwaway PostgreSQL clusters for tests and benchmarks, started by
// scripts/pg_cluster.sh: data in a temporary directory, the only socket in
// that directory (no TCP unless asked for), as the user postgres when run as
// root. A cluster never outlives the process that started it: the script's
// watcher stops it and removes its directory once the process ends, however
// it ends (SIGKILL and crashes included).
//
// Roles: "postgres" (superuser), kPgOwnerRole (may create tables: the role
// that builds a schema) and kPgClerkRole (rows only: the role programs run
// with). Local connections need no password; the directory's permissions
// are the access control.
//
//   TEST(Shop, Something) {
//       VNL_NEED_PG_SERVER();
//       vnl::test::PgDatabase db;                 // fresh, dropped at the end
//       pgExec(db.ownerConninfo(), "CREATE TABLE t (a integer)");
//       run the program with VNL_DATABASE=db.clerkConninfo() ...
//   }
#pragma once

#include "temp_dir.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vnl::test {

inline constexpr const char *kPgOwnerRole = "vnl_owner";
inline constexpr const char *kPgClerkRole = "vnl_clerk";
inline constexpr const char *kPgSuperRole = "postgres";

// Whether the server's programs (initdb, pg_ctl, postgres) are installed.
// Tests that need a server skip only when they are not; any other trouble
// starting one is a failure.
bool pgServerInstalled();

struct PgClusterOptions {
    // Also listen on 127.0.0.1 at this port (0: the unix socket only).
    int tcpPort = 0;
    // With tcpPort: TLS with this server certificate and key; TCP clients
    // must then show a certificate signed by sslClientCa whose common name
    // is their role.
    std::filesystem::path sslCert, sslKey, sslClientCa;
};

class PgCluster {
  public:
    // A cluster of its own in a fresh temporary directory, stopped and
    // removed by the destructor. Throws std::runtime_error (with the
    // script's output) when it cannot be started.
    explicit PgCluster(const PgClusterOptions &options = {});
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // The cluster this process shares among its tests: the one the test
    // command started (VNL_PG_CLUSTER names its directory), or else one
    // started on first use and stopped when the process ends.
    static PgCluster &shared();

    const std::filesystem::path &dir() const { return dir_; }
    // The server's log.
    std::filesystem::path logFile() const { return dir_ / "server.log"; }
    int tcpPort() const { return tcpPort_; }
    // A conninfo string over the unix socket.
    std::string conninfo(const std::string &role = kPgSuperRole,
                         const std::string &database = "postgres") const;

    // The server stopped ("fast": sessions are ended, or as a crash with
    // `crash`) and started again; only for a cluster of its own.
    void restart(bool crash = false);
    // Stop and start separately, to keep the server away for a while.
    void stop(bool crash = false);
    void start();

  private:
    explicit PgCluster(std::filesystem::path existing);
    void script(const std::vector<std::string> &args) const;

    std::unique_ptr<TempDir> base_;  // set when this object started the cluster
    std::filesystem::path dir_;
    int tcpPort_ = 0;
    int port_ = 5432;  // of the socket too: its name is .s.PGSQL.<port>
    bool running_ = false;
};

// A database of its own for one test, owned by kPgOwnerRole; kPgClerkRole
// may connect and read and write the rows of every table the owner creates
// in its schema "public", but create, alter or drop nothing. Dropped by the
// destructor (sessions still on it are ended).
class PgDatabase {
  public:
    explicit PgDatabase(PgCluster &cluster = PgCluster::shared());
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    const std::string &name() const { return name_; }
    PgCluster &cluster() const { return cluster_; }
    std::string ownerConninfo() const { return cluster_.conninfo(kPgOwnerRole, name_); }
    std::string clerkConninfo() const { return cluster_.conninfo(kPgClerkRole, name_); }
    std::string superConninfo() const { return cluster_.conninfo(kPgSuperRole, name_); }

  private:
    PgCluster &cluster_;
    std::string name_;
};

// A statement the server refused, or a connection it would not make.
struct PgError : std::runtime_error {
    PgError(const std::string &message, std::string state)
        : std::runtime_error(message), sqlstate(std::move(state)) {}
    std::string sqlstate;  // five characters, empty for a connection failure
};

using PgRows = std::vector<std::vector<std::string>>;

// One connection per call, closed before it returns; parameters are passed
// apart from the text ($1, $2, ...). A NULL reads as "NULL". Throws PgError.
PgRows pgQuery(const std::string &conninfo, const std::string &sql,
               const std::vector<std::string> &params = {});
void pgExec(const std::string &conninfo, const std::string &sql);
// The first column of the first row.
std::string pgValue(const std::string &conninfo, const std::string &sql,
                    const std::vector<std::string> &params = {});

}  // namespace vnl::test

// Skips the test when no server can be started here at all; fails (through
// the fixture's exceptions) on any other trouble.
#define VNL_NEED_PG_SERVER()                                                                              \
    do {                                                                                                  \
        if (!vnl::test::pgServerInstalled())                                                              \
            GTEST_SKIP() << "the PostgreSQL server programs are not installed (scripts/deps.sh installs " \
                            "postgresql-15)";                                                             \
    } while (0)
