/*
 * Manages PostgreSQL clusters for tests through a shell script and talks to them with libpq.
 * Starting, stopping and restarting are runs of the script on the cluster's directory, while SQL
 * goes over a new connection for each call. Tests normally share one cluster and get a database
 * each, under a name of its own, so their tables do not meet. Whether base_ is set tells a cluster
 * started here from a borrowed one, which this process must not stop. Script failures surface as
 * std::runtime_error, refused connections and statements as PgError.
 */
#include "pg_cluster.h"

#include "run_command.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

namespace vnl::test {

namespace fs = std::filesystem;

namespace {

std::string runScript(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"bash", VNL_PG_CLUSTER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = runCommand(argv);
    if (r.status != 0) {
        std::string what = "pg_cluster.sh";
        for (const auto &a : args) what += " " + a;
        throw std::runtime_error(what + " failed (status " + std::to_string(r.status) + "):\n" + r.out);
    }
    return r.out;
}

// Owns one libpq connection; a copy would finish it twice, so copying is deleted.
struct Connection {
    explicit Connection(const std::string &conninfo) : conn(PQconnectdb(conninfo.c_str())) {
        // PQconnectdb returns an object to be freed even on failure, and the destructor does not
        // run when the constructor throws. The message belongs to the connection, so it is copied
        // before PQfinish.
        if (PQstatus(conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(conn);
            PQfinish(conn);
            throw PgError("cannot connect (" + conninfo + "): " + message, "");
        }
    }
    ~Connection() { PQfinish(conn); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    PGconn *conn;
};

// Database names unique across the processes that share one cluster.
std::string freshDatabaseName() {
    // The process id and salt tell processes apart, the atomic counter the calls within one, as in
    // t_4711_52318_1. Lower-case letters, digits and underscores let the name stand unquoted in
    // SQL.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}() % 100000;
    return "t_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" + std::to_string(++counter);
}

}  // namespace

// Calls runCommand directly, because a nonzero status is an answer here and runScript would throw.
bool pgServerInstalled() {
    return runCommand({"bash", VNL_PG_CLUSTER_SCRIPT, "installed"}).status == 0;
}

// base_ is declared before dir_ in the class and so is initialised first, which dir_ relies on.
PgCluster::PgCluster(const PgClusterOptions &options)
    : base_(std::make_unique<TempDir>("vnl-pg")),
      dir_(base_->path()),
      tcpPort_(options.tcpPort),
      port_(options.tcpPort ? options.tcpPort : 5432) {
    std::vector<std::string> args{"start", dir_.string(), "--owner", std::to_string(getpid())};
    if (options.tcpPort) {
        args.insert(args.end(), {"--tcp", std::to_string(options.tcpPort)});
        if (!options.sslCert.empty())
            args.insert(args.end(), {"--ssl", options.sslCert.string(), options.sslKey.string(),
                                     options.sslClientCa.string()});
    }
    runScript(args);
    running_ = true;
}

// Leaves base_ empty, which marks the cluster as borrowed.
PgCluster::PgCluster(fs::path existing) : dir_(std::move(existing)), running_(true) {
    // The test command's cluster may listen on another port than the default.
    const std::string line = runScript({"conninfo", dir_.string()});
    // The 5 skips "port=", and atoi stops at the first non-digit: "port=5433 user=x" gives 5433.
    const auto at = line.find("port=");
    port_ = at == std::string::npos ? 5432 : std::atoi(line.c_str() + at + 5);
}

PgCluster::~PgCluster() {
    if (!base_) return;  // the test command's cluster: it stops that one
    // An exception leaving a destructor would end the process.
    try {
        if (running_) runScript({"stop", dir_.string()});
    } catch (const std::exception &) {
        // The watcher started with the cluster stops it once this process ends.
    }
}

PgCluster &PgCluster::shared() {
    static std::mutex mutex;
    static std::unique_ptr<PgCluster> cluster;
    // Two threads on first use start one cluster. If starting throws, the pointer stays empty and
    // the next call tries again.
    std::lock_guard lock(mutex);
    if (!cluster) {
        // An empty variable counts as unset. The constructor for an existing directory is private,
        // out of make_unique's reach, hence the plain new.
        const char *dir = std::getenv("VNL_PG_CLUSTER");
        if (dir && *dir)
            cluster.reset(new PgCluster(fs::path(dir)));
        else
            cluster = std::make_unique<PgCluster>();
    }
    return *cluster;
}

std::string PgCluster::conninfo(const std::string &role, const std::string &database) const {
    // libpq takes a host that begins with a slash as the socket's directory. The values are joined
    // unquoted, so none may contain a space.
    return "host=" + dir_.string() + " port=" + std::to_string(port_) + " user=" + role +
           " dbname=" + database;
}

// restart, stop and start all pass through here, so the check for a borrowed cluster covers them
// together.
void PgCluster::script(const std::vector<std::string> &args) const {
    if (!base_) throw std::runtime_error("the test command's shared cluster is never stopped by a test");
    runScript(args);
}

void PgCluster::restart(bool crash) {
    std::vector<std::string> args{"restart", dir_.string()};
    // PostgreSQL's immediate mode shuts down without a checkpoint, so the next start goes through
    // crash recovery.
    if (crash) args.push_back("immediate");
    script(args);
    running_ = true;
}

void PgCluster::stop(bool crash) {
    std::vector<std::string> args{"stop", dir_.string()};
    if (crash) args.push_back("immediate");
    script(args);
    running_ = false;
}

void PgCluster::start() {
    script({"restart", dir_.string()});
    running_ = true;
}

PgDatabase::PgDatabase(PgCluster &cluster) : cluster_(cluster), name_(freshDatabaseName()) {
    const std::string super = cluster_.conninfo();
    // Sent alone, since CREATE DATABASE cannot run in a transaction and several statements in one
    // PQexec form one.
    pgExec(super, "CREATE DATABASE " + name_ + " OWNER " + kPgOwnerRole);
    // What a shop's administrator grants the programs' role: rows of the
    // tables the owner creates, nothing on the schema itself.
    const std::string clerk = kPgClerkRole;
    // Needs a connection to the new database, as schema grants and default privileges belong to
    // the database they are given in. Default privileges reach only tables created afterwards, so
    // this comes before the test creates its own.
    pgExec(cluster_.conninfo(kPgSuperRole, name_),
           "GRANT CONNECT ON DATABASE " + name_ + " TO " + clerk + ";" +  //
               "GRANT USAGE ON SCHEMA public TO " + clerk + ";" +         //
               "ALTER DEFAULT PRIVILEGES FOR ROLE " + kPgOwnerRole +      //
               " IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO " + clerk + ";" +
               "ALTER DEFAULT PRIVILEGES FOR ROLE " + kPgOwnerRole +  //
               " IN SCHEMA public GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO " + clerk);
}

PgDatabase::~PgDatabase() {
    try {
        // Sent from the postgres database, because a session cannot drop the database it is
        // connected to.
        pgExec(cluster_.conninfo(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception &) {
        // A cluster stopped by the test goes with its databases.
    }
}

PgRows pgQuery(const std::string &conninfo, const std::string &sql, const std::vector<std::string> &params) {
    Connection c(conninfo);
    std::vector<const char *> values;
    for (const auto &p : params) values.push_back(p.c_str());
    // PQexec accepts several statements separated by semicolons and returns the last result;
    // PQexecParams accepts just one. The values point into params, which outlives the call.
    PGresult *res = params.empty() ? PQexec(c.conn, sql.c_str())
                                   : PQexecParams(c.conn, sql.c_str(), int(values.size()), nullptr,
                                                  values.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        // The message and state point into the result, so the error copies them before PQclear.
        PgError e(PQresultErrorMessage(res), state ? state : "");
        PQclear(res);
        throw e;
    }
    PgRows rows;
    // A command without a result set has no tuples and gives empty rows.
    for (int r = 0; r < PQntuples(res); ++r) {
        auto &row = rows.emplace_back();
        for (int f = 0; f < PQnfields(res); ++f)
            row.push_back(PQgetisnull(res, r, f) ? "NULL" : PQgetvalue(res, r, f));
    }
    PQclear(res);
    return rows;
}

void pgExec(const std::string &conninfo, const std::string &sql) {
    pgQuery(conninfo, sql);
}

std::string pgValue(const std::string &conninfo, const std::string &sql,
                    const std::vector<std::string> &params) {
    PgRows rows = pgQuery(conninfo, sql, params);
    // Without a row there is no value and this throws, while a NULL comes back as the text "NULL".
    if (rows.empty() || rows[0].empty()) throw PgError("no value from: " + sql, "");
    return rows[0][0];
}

}  // namespace vnl::test
