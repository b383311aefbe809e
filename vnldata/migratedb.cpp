// migratedb.cpp - vnldata migrate on a database (see migratedb.h).
//
// Why it is safe beside the programs. Every program takes kProgramLock
// shared when it connects, before it checks the layout of the tables, and
// holds it for as long as the connection lasts; on a new connection it
// takes it again and checks the layout again (pg_backend.cpp). The
// migrate's transaction takes kSchemaLock (so no `vnldata schema`, import
// or first start builds or checks tables meanwhile) and then kProgramLock
// exclusive without waiting: it is refused while any program is connected,
// and a program that starts meanwhile waits for the lock until the
// transaction has ended, then finds the new layout (and refuses it when it
// is of the old one). No program ever writes into tables it did not check.
// The tables of the old layout are also locked ACCESS EXCLUSIVE before
// they are read, so that a session that takes no advisory lock (psql, a
// report) can neither change them between the reading and the replacing
// nor see them half replaced.
//
// Why it is all or nothing. Reading, dropping, making, filling and
// granting are one transaction on one connection, and PostgreSQL's DDL is
// transactional: until the server has the COMMIT the old tables stand as
// they were, and a vnldata killed or cut off before it has sent the COMMIT
// leaves them so (the server rolls back the transaction of a client that
// is gone); a COMMIT that reached the server makes the new tables stand
// whole, whether or not vnldata lives to hear it.
#include "migratedb.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "database.h"
#include "exchange.h"
#include "pg_schema.h"
#include "walklayout.h"

namespace vnl::data {

namespace {

using pgsql::Connection;
using pgsql::quoted;
using pgsql::Rows;
using pgsql::Statement;

// A refusal: the message and the exit status.
struct Refusal {
    std::string why;
    int status = 2;
};

// The rights each role holds on each relation, as aclexplode lists them:
// relation -> grantee ("" for PUBLIC) -> privileges.
using Grants = std::map<std::string, std::map<std::string, std::set<std::string>>>;

bool run(Connection &c, const std::string &sql, Rows &out, const std::string &step, Refusal &r,
         std::vector<pgsql::Param> params = {}) {
    out = c.run(sql, std::move(params));
    if (out.ok()) return true;
    r.why = "the server refused " + step + ": " + out.error;
    return false;
}

// The two advisory locks of the header comment, in this order.
bool takelocks(Connection &c, Refusal &r) {
    Rows got;
    if (!run(c, "SET LOCAL lock_timeout = '10s'", got, "the lock wait", r) ||
        !run(c, "SELECT pg_advisory_xact_lock(" + std::to_string(pgsql::kSchemaLock) + ")", got,
             "the lock of the tables", r) ||
        !run(c, "SELECT pg_try_advisory_xact_lock(" + std::to_string(pgsql::kProgramLock) + ")", got,
             "the lock against the programs", r))
        return false;
    if (!got.rows.empty() && pgsql::asbool(got.rows[0][0])) return true;
    r.why =
        "the database is in use by a program: migrate replaces the tables only while no program is "
        "connected; end the programs and run it again";
    return false;
}

bool exists(Connection &c, const std::string &name, bool &out, Refusal &r) {
    Rows got;
    if (!run(c, "SELECT to_regclass($1) IS NOT NULL", got, "the look for " + name, r,
             {pgsql::text(quoted(name))}))
        return false;
    out = !got.rows.empty() && pgsql::asbool(got.rows[0][0]);
    return true;
}

// Dropping the old tables and making the new ones takes the role that owns
// them (or one of its members, which then acts as it, so the new tables
// have the same owner).
bool becomeowner(Connection &c, Refusal &r) {
    Rows got;
    if (!run(c,
             std::string("SELECT current_user::text, pg_get_userbyid(c.relowner)::text,"
                         " pg_has_role(current_user, c.relowner, 'USAGE'),"
                         " has_schema_privilege(c.relnamespace, 'CREATE')"
                         " FROM pg_class c WHERE c.oid = to_regclass($1)"),
             got, "the look at the owner of the tables", r, {pgsql::text(quoted(pgsql::kHeaderTable))}))
        return false;
    if (got.rows.empty()) return r.why = "the database holds no header table of a program", false;
    const auto &row = got.rows[0];
    const std::string me = row[0].value_or(""), owner = row[1].value_or("");
    if (!pgsql::asbool(row[2]) || !pgsql::asbool(row[3])) {
        r.why = "the role " + me +
                " may not replace the tables: migrate drops the tables of the old layout and makes those of "
                "the new one, which only their owner " +
                owner + " may do (run it with the owner's role)";
        return false;
    }
    return me == owner || run(c, "SET LOCAL ROLE " + quoted(owner), got, "the change to the owner's role", r);
}

bool layoutoftext(const std::string &text, Layout &out, std::string &why) {
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!in) return why = std::strerror(errno), false;
    try {
        out = layout::read(in, stderr);
        std::fclose(in);
        return true;
    } catch (const layout::Error &e) {
        std::fclose(in);
        why = e.line > 0 ? "line " + std::to_string(e.line) + ": " + e.message : e.message;
        return false;
    }
}

// The old layout: old.vnl when given, else the description the tables keep.
bool oldlayout(Connection &c, const DatabaseMigration &m, Layout &from, std::string &text, Refusal &r) {
    const std::string retry = "vnldata migrate old.vnl " + m.newvnl +
                              " --database CONNINFO with the description the tables were made from";
    if (!m.oldvnl.empty()) {
        Bytes bytes;
        if (!loadfile(m.oldvnl, bytes, r.why)) return false;
        text.assign(bytes.begin(), bytes.end());
        try {
            from = layout::read(m.oldvnl, stderr);
            return true;
        } catch (const layout::Error &e) {
            r.why = m.oldvnl + (e.line > 0 ? " line " + std::to_string(e.line) : "") + ": " + e.message;
            return false;
        }
    }
    bool kept = false;
    Rows got;
    if (!exists(c, pgsql::kDescriptionTable, kept, r)) return false;
    if (kept && !run(c, std::string("SELECT \"text\" FROM ") + quoted(pgsql::kDescriptionTable), got,
                     "the reading of the description", r))
        return false;
    if (!kept || got.rows.empty() || !got.rows[0][0] || got.rows[0][0]->empty()) {
        r.why = "the database keeps no description of its tables (they were made without one): " + retry;
        return false;
    }
    text = *got.rows[0][0];
    std::string why;
    if (layoutoftext(text, from, why)) return true;
    r.why = "the description the database keeps cannot be read (" + why + "): " + retry;
    return false;
}

// The database must hold the tables of the old layout.
bool holdsold(Connection &c, const DatabaseMigration &m, const Layout &from, Refusal &r) {
    const pgsql::SchemaCheck check = pgsql::comparelayout(c, layout::layouttext(from));
    if (check.state == pgsql::SchemaState::ready) return true;
    if (check.state != pgsql::SchemaState::otherlayout)
        return r.why = "the server refused the reading of the layout: " + check.why, false;
    r.why = "the database holds another layout of file '" + check.file + "' than " +
            (m.oldvnl.empty() ? "the description it keeps" : m.oldvnl) + " describes";
    return false;
}

// The relations of a layout's tables: tables first, then the sequences.
std::vector<std::string> tablesof(const Layout &l) {
    std::vector<std::string> out = {pgsql::kLayoutTable, pgsql::kHeaderTable};
    for (const File &f : l.files) out.push_back(f.name);
    return out;
}

std::vector<std::string> sequencesof(const Layout &l) {
    std::vector<std::string> out;
    for (const files::SchemaFile &f : schemaof(l).files)
        if (!f.istable()) out.push_back(pgsql::positionsequence(f));
    return out;
}

bool locktables(Connection &c, const Layout &from, bool described, Refusal &r) {
    std::string list;
    for (const std::string &t : tablesof(from)) list += (list.empty() ? "" : ", ") + quoted(t);
    if (described) list += ", " + quoted(pgsql::kDescriptionTable);
    Rows got;
    return run(c, "LOCK TABLE " + list + " IN ACCESS EXCLUSIVE MODE", got,
               "the lock of the tables (a session holds them)", r);
}

bool readgrants(Connection &c, Grants &out, Refusal &r) {
    Rows got;
    if (!run(
            c,
            "SELECT c.relname::text, CASE WHEN a.grantee = 0 THEN '' ELSE pg_get_userbyid(a.grantee)::text END,"
            " a.privilege_type::text FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a"
            " WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())"
            " AND a.grantee <> c.relowner",
            got, "the reading of the rights on the tables", r))
        return false;
    for (const auto &row : got.rows)
        if (row[0] && row[1] && row[2]) out[*row[0]][*row[1]].insert(*row[2]);
    return true;
}

// The rights of the old relations given again on the new ones: a relation
// of the same name gets what it had; a new file's table what the header
// had (every program writes both), a new sequence what the old sequences
// had, the description what the layout had.
std::vector<Statement> grantstatements(const Grants &old, const Layout &from, const Layout &to) {
    static const std::set<std::string> known = {"SELECT",     "INSERT",  "UPDATE", "DELETE",  "TRUNCATE",
                                                "REFERENCES", "TRIGGER", "USAGE",  "MAINTAIN"};
    std::set<std::string> roles;
    for (const auto &[rel, held] : old)
        for (const auto &[role, privileges] : held) roles.insert(role);
    auto heldon = [&](const std::string &rel, const std::string &role) {
        auto r = old.find(rel);
        if (r == old.end()) return std::set<std::string>{};
        auto p = r->second.find(role);
        return p == r->second.end() ? std::set<std::string>{} : p->second;
    };
    const std::vector<std::string> oldseqs = sequencesof(from);
    std::vector<Statement> out;
    auto grant = [&](const std::string &rel, bool sequence, const std::string &templ) {
        for (const std::string &role : roles) {
            std::set<std::string> privileges = heldon(old.count(rel) ? rel : templ, role);
            if (sequence && !old.count(rel))
                for (const std::string &s : oldseqs)
                    for (const std::string &p : heldon(s, role)) privileges.insert(p);
            std::string list;
            for (const std::string &p : privileges)
                if (known.count(p)) list += (list.empty() ? "" : ", ") + p;
            if (list.empty()) continue;
            out.push_back({"GRANT " + list + (sequence ? " ON SEQUENCE " : " ON ") + quoted(rel) + " TO " +
                               (role.empty() ? std::string("PUBLIC") : quoted(role)),
                           {}});
        }
    };
    for (const std::string &t : tablesof(to)) grant(t, false, pgsql::kHeaderTable);
    grant(pgsql::kDescriptionTable, false, pgsql::kLayoutTable);
    for (const std::string &s : sequencesof(to)) grant(s, true, "");
    return out;
}

std::vector<Statement> dropstatements(const Layout &from) {
    std::vector<Statement> out;
    for (const std::string &t : tablesof(from)) out.push_back({"DROP TABLE IF EXISTS " + quoted(t), {}});
    out.push_back({std::string("DROP TABLE IF EXISTS ") + quoted(pgsql::kDescriptionTable), {}});
    for (const std::string &s : sequencesof(from))
        out.push_back({"DROP SEQUENCE IF EXISTS " + quoted(s), {}});
    return out;
}

// The records of the new layout as a data directory built from them holds
// them: every check of a migrate of a directory (a key twice, a table's
// rows), and the chains and positions the new tables take.
bool buildnew(const DatabaseMigration &m, std::map<std::string, std::vector<NewRecord>> &files,
              DirImage &image, Refusal &r) {
    const bool built = buildimage(m.to, files, m.description, image, r.why);
    if (!built) r.status = 1;
    return built;
}

// The old records written out as an export beside the current directory,
// with the description they were read with: the values of removed fields
// and files stay there. Until it is whole its name ends in -incomplete.
bool keepold(Connection &c, const Layout &from, const std::string &text, const DirImage &old, fs::path &out,
             Refusal &r) {
    Rows got;
    if (!run(c, "SELECT current_database()::text", got, "the name of the database", r)) return false;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = got.rows.empty() || !got.rows[0][0] ? "database" : *got.rows[0][0];
    for (char &ch : name)
        if (ch == '/' || ch == '\0') ch = '_';
    std::error_code ec;
    out = fs::path(name + ".backup-" + stamp);
    for (int n = 2; fs::exists(fs::symlink_status(out, ec)) || fs::exists(out.string() + "-incomplete", ec);
         ++n)
        out = fs::path(name + ".backup-" + stamp + "-" + std::to_string(n));
    const fs::path partial = out.string() + "-incomplete";
    fs::create_directories(partial, ec);
    FILE *keep = std::fopen((partial / layout::kDescriptionFile).c_str(), "wb");
    const bool kept = keep && std::fwrite(text.data(), 1, text.size(), keep) == text.size();
    if (keep && std::fclose(keep) != 0)
        return r.why = "cannot write the backup in " + partial.string(), false;
    if (ec || !kept || exportdir(from, old, Format::csv, partial, {}) != 0) {
        r.why = "cannot write the backup in " + partial.string();
        return false;
    }
    fs::rename(partial, out, ec);
    if (ec) r.why = "cannot name the backup " + out.string() + ": " + ec.message();
    return !ec;
}

// The replacing batch, one step name per statement for the messages.
struct Batch {
    std::vector<Statement> statements;
    std::vector<std::string> steps;
    void add(std::vector<Statement> more, const std::string &step) {
        for (Statement &s : more) {
            statements.push_back(std::move(s));
            steps.push_back(step);
        }
    }
};

bool replace(Connection &c, const DatabaseMigration &m, const Layout &from, const Grants &grants,
             const DirImage &image, Refusal &r) {
    Batch b;
    b.add(dropstatements(from), "the dropping of the old tables");
    b.add(pgsql::createstatements(schemaof(m.to), layout::layouttext(m.to), m.description),
          "the making of the new tables");
    b.add(storestatements(m.to, image), "the storing of the records");
    b.add(grantstatements(grants, from, m.to), "the granting of the old rights on the new tables");
    b.add({{"COMMIT", {}}}, "the commit");
    const std::vector<Rows> got = pipelined(c, b.statements);
    size_t failed = 0;
    while (failed < got.size() && got[failed].ok()) ++failed;
    if (failed == b.statements.size()) return true;
    if (!c.alive()) {
        // The commit may have reached the server or not: either way the
        // transaction took effect whole or not at all.
        r.why = c.problem() +
                "; the database holds the old tables or the new ones whole (vnldata check with the old or "
                "the new description tells which)";
        return false;
    }
    if (failed == got.size()) return r.why = "the server did not answer every step", false;
    const Rows &refusal = got[failed];
    r.why = "the server refused " + b.steps[failed] + ": " + refusal.error +
            (refusal.detail.empty() ? "" : " (" + refusal.detail + ")");
    return false;
}

int migrate(Connection &c, const DatabaseMigration &m) {
    Refusal r;
    bool present = false;
    auto refused = [&]() {
        c.simple("ROLLBACK");
        if (r.why.find("nothing changed") == std::string::npos && r.why.find("whole") == std::string::npos)
            r.why += "; nothing changed";
        std::fprintf(stderr, "vnldata: %s\n", r.why.c_str());
        return r.status;
    };
    if (!c.simple("BEGIN")) return r.why = c.problem(), refused();
    if (!exists(c, pgsql::kLayoutTable, present, r)) return refused();
    if (!present)
        return r.why = "the database holds no tables of a program (vnldata schema makes them)", refused();
    Layout from;
    std::string oldtext;
    bool described = false;
    // The role first: a clerk hears that it may not, whoever is connected.
    if (!becomeowner(c, r) || !takelocks(c, r) || !oldlayout(c, m, from, oldtext, r) ||
        !holdsold(c, m, from, r) || !exists(c, pgsql::kDescriptionTable, described, r) ||
        !locktables(c, from, described, r))
        return refused();
    DirImage old, image;
    if (!loadrecords(c, from, old, r.why)) return refused();
    std::map<std::string, std::vector<NewRecord>> files;
    if (!migraterecords(from, m.to, old, m.options, files, r.why)) {
        r.status = 1;
        return refused();
    }
    Grants grants;
    fs::path saved;
    if (!buildnew(m, files, image, r) || !readgrants(c, grants, r) ||
        !keepold(c, from, oldtext, old, saved, r))
        return refused();
    std::printf("backup: %s\n", saved.c_str());
    if (!replace(c, m, from, grants, image, r)) return refused();
    for (const File &f : m.to.files) std::printf("%s: %zu records\n", f.name.c_str(), files[f.name].size());
    return 0;
}

}  // namespace

int migratedatabase(const DatabaseMigration &m) {
    int status = 2;
    {
        Connection c(m.conninfo);
        std::string why;
        if (!connectdatabase(c, why)) {
            std::fprintf(stderr, "vnldata: %s\n", why.c_str());
            return 2;
        }
        status = migrate(c, m);
    }
    if (status != 0) return status;
    return checkdatabase(m.to, m.conninfo) == 0 ? 0 : 1;
}

}  // namespace vnl::data
