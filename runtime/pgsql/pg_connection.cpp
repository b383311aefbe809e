// pg_connection.cpp - a libpq connection with binary parameters and results
// (see pg_connection.h).
#include "pg_connection.h"

#include <cstdlib>

namespace vnl::pgsql {

namespace {

constexpr unsigned kInt4 = 23, kInt8 = 20, kBytea = 17, kText = 25;

Rows resultof(PGresult *r) {
    Rows out;
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        const int n = PQntuples(r), m = PQnfields(r);
        out.rows.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            std::vector<Value> row;
            row.reserve(static_cast<size_t>(m));
            for (int j = 0; j < m; ++j)
                row.push_back(
                    PQgetisnull(r, i, j)
                        ? Value()
                        : Value(std::string(PQgetvalue(r, i, j), static_cast<size_t>(PQgetlength(r, i, j)))));
            out.rows.push_back(std::move(row));
        }
        const char *tuples = PQcmdTuples(r);
        out.affected = tuples && *tuples ? std::atol(tuples) : 0;
        return out;
    }
    const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char *constraint = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
    if (constraint) out.constraint = constraint;
    const char *detail = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL) : nullptr;
    if (detail) out.detail = detail;
    out.sqlstate = state ? state : "08000";
    out.error = primary                        ? primary
                : st == PGRES_PIPELINE_ABORTED ? "an earlier statement failed"
                                               : "no answer";
    if (st == PGRES_PIPELINE_ABORTED && !state) out.sqlstate = "25P02";
    return out;
}

std::string bigendian(uint64_t v, int n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(n - 1 - i)] = static_cast<char>(v >> (8 * i));
    return s;
}

uint64_t frombigendian(const Value &v) {
    uint64_t u = 0;
    if (v)
        for (unsigned char c : *v) u = u << 8 | c;
    return u;
}

struct Prepared {
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
};

Prepared prepare(const Statement &s) {
    Prepared p;
    for (const Param &x : s.params) {
        p.values.push_back(x.value ? x.value->data() : nullptr);
        p.lengths.push_back(x.value ? static_cast<int>(x.value->size()) : 0);
        p.formats.push_back(1);
        p.types.push_back(x.oid);
    }
    return p;
}

// The text and the parameters' types: a statement is prepared with both.
std::string statementkey(const Statement &s) {
    std::string key = s.sql;
    key += '\0';
    for (const Param &x : s.params) key += std::to_string(x.oid) + ",";
    return key;
}

// A prepared statement the server no longer has, or whose plan no longer
// fits its table.
bool planlost(const Rows &r) {
    return r.sqlstate == "26000" || r.sqlstate == "0A000";
}

}  // namespace

Connection::Connection(const std::string &conninfo) : target_(hostof(conninfo)) {
    conn_ = PQconnectdb(conninfo.c_str());
    // The server's notices ("terminating connection due to ...") would be
    // printed by libpq over the program's screen; what they announce reaches
    // the program as a failed statement anyway.
    if (conn_)
        PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    if (ok()) {
        const char *host = PQhost(conn_), *port = PQport(conn_);
        if (host && *host) target_ = std::string(host) + (port && *port ? std::string(" port ") + port : "");
    }
}

Connection::~Connection() {
    if (conn_) PQfinish(conn_);
}

bool Connection::ok() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

bool Connection::alive() const {
    return ok();
}

std::string Connection::hostof(const std::string &conninfo) {
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), &err);
    if (err) PQfreemem(err);
    std::string host, port;
    if (opts) {
        for (PQconninfoOption *o = opts; o->keyword; ++o) {
            const std::string k = o->keyword;
            if ((k == "host" || (k == "hostaddr" && host.empty())) && o->val && *o->val) host = o->val;
            if (k == "port" && o->val && *o->val) port = o->val;
        }
        PQconninfoFree(opts);
    }
    if (host.empty()) {
        const char *env = std::getenv("PGHOST");
        host = env && *env ? env : "the local server";
    }
    return host + (port.empty() ? "" : " port " + port);
}

std::string Connection::problem() const {
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    // libpq's first line names the server and the reason ("connection to
    // server at ... failed: <reason>"), never the password; the hint after
    // it is left off.
    const size_t nl = why.find('\n');
    if (nl != std::string::npos) why = why.substr(0, nl);
    const size_t failed = why.find(" failed: ");
    if (why.rfind("connection to server", 0) == 0 && failed != std::string::npos)
        why = why.substr(failed + 9);
    return "cannot reach the database server " + target_ + (why.empty() ? "" : ": " + why);
}

Rows Connection::run(const Statement &s) {
    // Alone in its round trip: a statement of no parameters, or one
    // prepared before, when no posted answer waits to be read first.
    if (posted_ == 0 && s.params.empty()) {
        ++roundtrips_;
        PGresult *r = PQexecParams(conn_, s.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        Rows out = resultof(r);
        PQclear(r);
        return out;
    }
    auto known = prepared_.find(statementkey(s));
    if (posted_ == 0 && known != prepared_.end()) {
        Prepared p = prepare(s);
        ++roundtrips_;
        PGresult *r = PQexecPrepared(conn_, known->second.c_str(), static_cast<int>(p.values.size()),
                                     p.values.data(), p.lengths.data(), p.formats.data(), 1);
        Rows out = resultof(r);
        PQclear(r);
        if (!planlost(out)) return out;
        prepared_.clear();
    }
    // Otherwise in a pipeline: prepared in the same round trip, or joining
    // the posted statements.
    return retried({s}).front();
}

bool Connection::send(const Statement &s, std::map<std::string, std::string> &preparing) {
    Prepared p = prepare(s);
    const int n = static_cast<int>(p.values.size());
    std::string name;
    if (!s.params.empty()) {
        const std::string key = statementkey(s);
        auto known = prepared_.find(key);
        auto pending = preparing.find(key);
        if (known != prepared_.end()) {
            name = known->second;
        } else if (pending != preparing.end()) {
            name = pending->second;
        } else if (prepared_.size() + preparing.size() < kPreparedStatements) {
            name = "vnl_" + std::to_string(++names_);
            if (!PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), n, p.types.data())) return false;
            preparing[key] = name;
        }
    }
    if (name.empty())
        return PQsendQueryParams(conn_, s.sql.c_str(), n, p.types.data(), p.values.data(), p.lengths.data(),
                                 p.formats.data(), 1);
    return PQsendQueryPrepared(conn_, name.c_str(), n, p.values.data(), p.lengths.data(), p.formats.data(),
                               1);
}

// A statement failed for a prepared statement the server lost: they are
// prepared again from now on. True when the whole pipeline may be sent
// again: no COMMIT before the failed statement made a part of it stay.
bool Connection::lostplans(const std::vector<Rows> &got, const std::vector<Statement> &statements) {
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].ok()) {
            if (statements[i].sql == "COMMIT") return false;
            continue;
        }
        if (!planlost(got[i])) return false;
        prepared_.clear();
        return true;
    }
    return false;
}

std::vector<Rows> Connection::pipeline(const std::vector<Statement> &statements) {
    if (statements.size() == 1) return {run(statements[0])};
    return retried(statements);
}

// The pipeline, sent once more when the server had lost a prepared
// statement it names.
std::vector<Rows> Connection::retried(const std::vector<Statement> &statements) {
    std::vector<Rows> out = sendpipeline(statements);
    if (lostplans(out, statements)) out = sendpipeline(statements);
    return out;
}

std::vector<Rows> Connection::sendpipeline(const std::vector<Statement> &statements) {
    std::vector<Rows> out;
    ++roundtrips_;
    if (posted_ == 0 && !PQenterPipelineMode(conn_)) {
        Rows broken;
        broken.sqlstate = "08000";
        broken.error = "the connection is not idle";
        out.assign(statements.size(), broken);
        return out;
    }
    bool sent = true;
    std::map<std::string, std::string> preparing;
    std::vector<bool> prepares;  // a preparation goes before the statement
    for (const Statement &s : statements) {
        const size_t before = preparing.size();
        sent = sent && send(s, preparing);
        prepares.push_back(preparing.size() > before);
    }
    sent = sent && PQpipelineSync(conn_);
    if (sent) dropposted();
    posted_ = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
        if (sent && prepares[i]) {
            // The preparation's own result: its name is kept once the server took it.
            PGresult *r = PQgetResult(conn_);
            if (r && PQresultStatus(r) == PGRES_COMMAND_OK) {
                const std::string key = statementkey(statements[i]);
                prepared_[key] = preparing[key];
            }
            PQclear(r);
            if (r) PQclear(PQgetResult(conn_));
        }
        PGresult *r = sent ? PQgetResult(conn_) : nullptr;
        out.push_back(resultof(r));
        PQclear(r);
        // Each statement's result ends with a null result.
        if (r) PQclear(PQgetResult(conn_));
    }
    // The sync's own result.
    for (PGresult *r; sent && (r = PQgetResult(conn_)) != nullptr;) {
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
    }
    PQexitPipelineMode(conn_);
    return out;
}

bool Connection::simple(const std::string &sql) {
    if (posted_ > 0) {
        dropposted();
        posted_ = 0;
        PQexitPipelineMode(conn_);
    }
    ++roundtrips_;
    PGresult *r = PQexec(conn_, sql.c_str());
    const bool good = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return good;
}

void Connection::post(const std::string &sql) {
    if (posted_ == 0 && !PQenterPipelineMode(conn_)) return;
    if (PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) &&
        PQpipelineSync(conn_))
        ++posted_;
    PQflush(conn_);
}

// The results of the posted statements, each up to its sync, read and
// dropped (a broken connection ends them early: the next result says so).
void Connection::dropposted() {
    int nulls = 0;  // one ends each statement's results; two: nothing more comes
    for (int left = posted_; left > 0 && nulls < 2;) {
        PGresult *r = PQgetResult(conn_);
        if (!r) {
            if (PQstatus(conn_) != CONNECTION_OK) return;
            ++nulls;
            continue;
        }
        nulls = 0;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) --left;
        PQclear(r);
    }
}

std::string quoted(const std::string &identifier) {
    std::string out = "\"";
    for (char c : identifier) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

Param int4(int32_t v) {
    return {bigendian(static_cast<uint32_t>(v), 4), kInt4};
}
Param int8(int64_t v) {
    return {bigendian(static_cast<uint64_t>(v), 8), kInt8};
}
Param bytes(const std::string &v) {
    return {v, kBytea};
}
Param text(const std::string &v) {
    return {v, kText};
}
int32_t asint4(const Value &v) {
    return static_cast<int32_t>(static_cast<uint32_t>(frombigendian(v)));
}
int64_t asint8(const Value &v) {
    return static_cast<int64_t>(frombigendian(v));
}
bool asbool(const Value &v) {
    return v && !v->empty() && (*v)[0] != 0;
}

}  // namespace vnl::pgsql
