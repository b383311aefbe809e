// pg_connection.h - one libpq connection: statements with parameters apart
// from their text, every value in binary, several statements in one round
// trip (libpq's pipeline mode), and a count of the round trips made.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vnl::pgsql {

using Value = std::optional<std::string>;  // nullopt: NULL

struct Param {
    Value value;
    unsigned oid = 0;  // the type's oid (0: the server infers it)
};

struct Statement {
    std::string sql;
    std::vector<Param> params;
};

// The rows of one result, every value in binary (or NULL).
struct Rows {
    std::vector<std::vector<Value>> rows;
    long affected = 0;       // rows an INSERT/UPDATE/DELETE changed
    std::string sqlstate;    // empty when the statement succeeded
    std::string error;       // the server's message when it did not
    std::string constraint;  // the constraint a refused change broke, if any
    std::string detail;      // the server's detail of the refusal, if any
    bool ok() const { return sqlstate.empty() && error.empty(); }
};

class Connection {
  public:
    // Connects with a libpq connection string or URI (PG* variables and the
    // password file as libpq reads them). Never throws: check ok().
    explicit Connection(const std::string &conninfo);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const;
    // Why the connection failed or broke, naming the server (host and port,
    // or the socket directory) and never a password.
    std::string problem() const;
    // The host the connection string names, as a person would recognise it.
    static std::string hostof(const std::string &conninfo);

    // One statement, one round trip. A statement with parameters is
    // prepared on the server at its first use (in the same round trip) and
    // its plan kept for the connection's life, so that the same text with
    // other values is not planned again (at most kPreparedStatements texts;
    // those after them are planned at each use). A server that lost the
    // prepared statements (a pooler between, a changed table) has them
    // prepared again.
    Rows run(const Statement &s);
    Rows run(const std::string &sql, std::vector<Param> params = {}) {
        return run(Statement{sql, std::move(params)});
    }
    // Several statements sent together and answered together: one round
    // trip. A failed statement fails the ones after it within the same
    // transaction as the server does; each result says so.
    std::vector<Rows> pipeline(const std::vector<Statement> &statements);
    // A statement of no parameters and no result rows that must succeed
    // (session settings); false when it did not.
    bool simple(const std::string &sql);
    // A statement of no parameters whose answer nobody waits for: it is sent
    // at once and its result is read, and dropped, by the next statement's
    // round trip (the end of a transaction that only read).
    void post(const std::string &sql);

    // Round trips made so far on this connection.
    uint64_t roundtrips() const { return roundtrips_; }
    // Whether the connection is still up (after a failed statement).
    bool alive() const;
    PGconn *raw() { return conn_; }

    static constexpr size_t kPreparedStatements = 512;

  private:
    std::vector<Rows> sendpipeline(const std::vector<Statement> &statements);
    std::vector<Rows> retried(const std::vector<Statement> &statements);
    // Queues one statement: by its prepared name, prepared now (the name in
    // `preparing`), or planned once. False when libpq could not queue it.
    bool send(const Statement &s, std::map<std::string, std::string> &preparing);
    bool lostplans(const std::vector<Rows> &got, const std::vector<Statement> &statements);

    PGconn *conn_ = nullptr;
    std::string target_;  // the server as problem() names it
    uint64_t roundtrips_ = 0;
    std::map<std::string, std::string> prepared_;  // text and parameter types -> name
    uint64_t names_ = 0;                           // prepared names handed out
    int posted_ = 0;                               // statements posted whose results are still to be read

    void dropposted();
};

// An identifier in double quotes, quotes inside doubled.
std::string quoted(const std::string &identifier);

// Binary parameter values.
Param int4(int32_t v);
Param int8(int64_t v);
Param bytes(const std::string &v);  // bytea
Param text(const std::string &v);
// Binary result values.
int32_t asint4(const Value &v);
int64_t asint8(const Value &v);
bool asbool(const Value &v);

}  // namespace vnl::pgsql
