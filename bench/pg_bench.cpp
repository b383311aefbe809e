// pg_bench - what a program's key waits cost on a PostgreSQL server, side by
// side in one run: the program's data calls (files.h) on the embedded files
// and on the server backend (VNL_DATABASE), and a plain libpq client that
// issues the equivalent statements one by one, each its own round trip.
//
// The data: N keyed 72-byte records with random 20-character keys, each a
// child of one of N/20 group records (20 children a group, linked in
// order). The operations, each one unit (a key wait after it):
//   lookup   a keyed find of a random key
//   step     the next (or, at the end of the file, the previous) record of
//            the file's chain from the record last shown
//   screen   a list-editor screen: a random group and its 20 children read
//            along the sibling chain
//   insert   a keyed insert of a new record (appended to the file's chain)
// For libpq the equivalent statements are prepared once and then executed
// one by one: lookup 1 SELECT, step 1 SELECT by id, screen 1 + 20 SELECTs
// by id (the chain followed; "screen/1q" is the same screen as one query
// on the parent column, the floor for one round trip), insert BEGIN,
// INSERT, the UPDATE of the previous last record of the chain, COMMIT.
//
// Printed per N and operation: microseconds per operation of each, the
// ratios (libpq / files, backend / files, libpq / backend) and the round
// trips per operation (counted by this program for libpq, by the backend's
// own counter for the backend). Then the lookup time at each N against the
// smallest N: an index-backed lookup must not grow with the table. With
// --latency MS (default: a second pass at 20) the server is reached through
// a proxy on 127.0.0.1 that adds MS/2 in each direction (MS to every round
// trip), with fewer operations.
//
// The records are made on the files by the program's own calls and reach
// the server by vnldata export and import (a unit per record would take
// hours at 10^6); --load-by-program makes them on the server by the same
// calls instead.
//
// Usage: pg_bench [--ops K] [--latency MS] [--no-latency] [--load-by-program] [N...]
//        (default N: 1000 100000 1000000)
// The server is a throwaway cluster of its own (scripts/pg_cluster.sh).

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "io.h"
#include "latency_proxy.h"
#include "pg_backend.h"
#include "pg_cluster.h"
#include "platform_script.h"
#include "run_command.h"
#include "video.h"

// What vnlc gives a program built from pg_bench.vnl (vnlc -E pg_bench.vnl):
// the records below are its layout.
// (extern "C" on each: a const at namespace scope is otherwise internal.)
extern "C" const char vnl_layout_fingerprint[] =
    "vnl data layout 1\ngrp 2ca9316befb64d00\nitem a61513ac4f72dcd0\n";
extern "C" const char vnl_layout_walk[] =
    "vnl walk layout 1\nfile grp 24 16 0 0 0\nfile item 72 0 8 20 0\nlink grp item 28 32 36 8 12\n";
extern "C" const char vnl_layout_schema[] =
    "vnl schema 1\nfile grp 24 16 0 - 0 0\nfield grp name str 8 0 16 8\nchild grp item 8\nfile item 72 0 0 key 8 "
    "20\nfield item data str 32 0 40 32\nlink item grp 28\n";

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int KEYLEN = 20;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// n distinct random keys of KEYLEN letters and digits (distinct also when
// letter case is ignored, as the index compares them).
std::vector<std::string> randomkeys(size_t n, std::mt19937_64 &rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> keys;
    std::unordered_set<std::string> folded;
    while (keys.size() < n) {
        std::string k(KEYLEN, ' ');
        for (char &c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
        std::string f = k;
        for (char &c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (folded.insert(f).second) keys.push_back(k);
    }
    return keys;
}

constexpr int kChildren = 20;  // per group: one list-editor screen
const char *const kOps[] = {"lookup", "step", "screen", "insert"};
constexpr int kOpCount = 4;

#pragma pack(push, 2)
struct Item {
    int32_t next, prev;
    char key[KEYLEN];
    int32_t parent, sibnext, sibprev;  // grpptr, grpnext, grpprev
    char data[32];
};
struct Group {
    int32_t next, prev;
    int32_t first, last;  // itemfirst, itemlast
    char name[8];
};
#pragma pack(pop)
static_assert(sizeof(Item) == 72 && sizeof(Group) == 24);

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "pg_bench: %s\n", what.c_str());
    std::exit(2);
}

// Microseconds and round trips per operation; a negative count: not counted.
struct Figures {
    double us[kOpCount] = {};
    double trips[kOpCount] = {-1, -1, -1, -1};
};

// The workload's keys and the order of its operations, the same for every
// store.
struct Workload {
    size_t n;
    int ops;
    std::vector<std::string> keys;  // n loaded, then `ops` new ones
    std::vector<size_t> lookups;    // indexes into keys
    std::vector<size_t> groups;     // for the screens
    size_t start;                   // record the steps start from
    Workload(size_t n, int ops) : n(n), ops(ops) {
        std::mt19937_64 rng(n);
        keys = randomkeys(n + size_t(ops), rng);
        for (int i = 0; i < ops; ++i) {
            lookups.push_back(rng() % n);
            groups.push_back(rng() % ((n + kChildren - 1) / kChildren));
        }
        start = rng() % n;
    }
};

// ---------------------------------------------------------------------------
// The program's side: files.h, in a process of its own, so that the backend
// is chosen at its start as in a program (VNL_DATABASE set or not).

class Program {
  public:
    // As the main of a generated program starts, in the current directory.
    Program() {
        vnl_startup();
        item_ = opencreate("item.dat");
        index_ = opencreate("item.idx");
        group_ = opencreate("grp.dat");
        miscfile = vnl_open("misc.dat", O_RDWR);
        if (miscfile < 0) {
            miscfile = vnl_open("misc.dat", O_CREAT | O_TRUNC | O_RDWR, 0777);
            if (miscfile < 0) fail("cannot create misc.dat");
            mblank4();  // items (indexed) at 0
            mblank3();  // groups at 16
        }
        initvideo();
        vnl_commit();
    }

    void load(const Workload &w) {
        Group g;
        int32_t gpos = -1;
        for (size_t i = 0; i < w.n; ++i) {
            if (i % kChildren == 0) {
                std::memset(&g, 0xFF, sizeof g);
                std::memcpy(g.name, "GROUP   ", 8);
                create(group_, &gpos, &g, sizeof g, 16);
            }
            const int32_t pos = insert(w.keys[i]);
            reclink(item_, pos, &rec_.parent, offsetof(Item, parent), group_, gpos, &g.first,
                    offsetof(Group, first));
            if (i % 1000 == 999) vnl_commit();
        }
        vnl_commit();
    }

    // The positions the operations start from, found by their keys (on
    // data loaded here or imported), before anything is timed.
    void prepare(const Workload &w) {
        start_ = lookup(w.keys[w.start]);
        for (size_t g : w.groups) {
            lookup(w.keys[g * kChildren]);
            groupAt_[g] = rec_.parent;
        }
        vnl_commit();
    }

    Figures run(const Workload &w) {
        Figures f;
        double t0 = now();
        uint64_t trips = vnl_pgsql_roundtrips();
        auto mark = [&](int op) {
            f.us[op] = (now() - t0) * 1e6 / w.ops;
            f.trips[op] = double(vnl_pgsql_roundtrips() - trips) / w.ops;
            t0 = now();
            trips = vnl_pgsql_roundtrips();
        };
        for (size_t k : w.lookups) {
            int32_t pos;
            find(item_, index_, &pos, &rec_, sizeof rec_, KEYLEN, w.keys[k].data());
            if (pos < 0) fail("a lookup missed");
            vnl_commit();
        }
        mark(0);
        int32_t pos = start_;
        Read(item_, pos, &rec_, sizeof rec_);
        bool forward = true;
        for (int i = 0; i < w.ops; ++i) {
            if ((forward ? rec_.next : rec_.prev) < 0) forward = !forward;
            pos = forward ? rec_.next : rec_.prev;
            Read(item_, pos, &rec_, sizeof rec_);
            vnl_commit();
        }
        mark(1);
        for (size_t g : w.groups) {
            Group group;
            Read(group_, groupAt_[g], &group, sizeof group);
            int shown = 0;
            for (int32_t p = group.first; p >= 0 && shown < kChildren; p = rec_.sibnext, ++shown)
                Read(item_, p, &rec_, sizeof rec_);
            if (shown == 0) fail("an empty group");
            vnl_commit();
        }
        mark(2);
        try {
            for (int i = 0; i < w.ops; ++i) {
                insert(w.keys[w.n + size_t(i)]);
                vnl_commit();
            }
            mark(3);
        } catch (const vnl::script::OutOfKeys &) {
            // The prompt asked again: the store refused a new key.
            f.us[3] = -1;
        }
        return f;
    }

  private:
    // The key typed into the keyed prompt, then RETURN.
    int32_t insert(const std::string &key) {
        std::memset(&rec_, 0, sizeof rec_);
        rec_.next = rec_.prev = rec_.parent = rec_.sibnext = rec_.sibprev = -1;
        std::memset(rec_.data, 'x', sizeof rec_.data);
        std::vector<int> typed(key.begin(), key.end());
        typed.push_back('\r');
        vnl::script::setkeys(typed);
        int32_t pos;
        createindex(item_, &pos, &rec_, sizeof rec_, 0, rec_.key, KEYLEN, index_, 30, 5, DF_RETURN | DF_ESC);
        if (pos < 0) fail("an insert was refused");
        return pos;
    }

    int item_, index_, group_;
    Item rec_;
    int32_t lookup(const std::string &key) {
        int32_t pos;
        find(item_, index_, &pos, &rec_, sizeof rec_, KEYLEN, key.data());
        if (pos < 0) fail("a key of the loaded records is missing");
        return pos;
    }

    int32_t start_ = -1;
    std::map<size_t, int32_t> groupAt_;
};

enum class Side { load, run, loadAndRun };

// Runs the program's side in a child process: in `dir` on the files, or on
// the server when `database` is given; it makes the records, or runs the
// operations on those there, or both. Returns nothing when it failed.
std::optional<Figures> runProgram(const Workload &w, const fs::path &dir, const std::string &database,
                                  Side side) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close(fds[0]);
        if (!database.empty()) setenv("VNL_DATABASE", database.c_str(), 1);
        fs::create_directories(dir);
        if (chdir(dir.c_str()) != 0) _exit(1);
        Program p;
        Figures f;
        if (side != Side::run) p.load(w);
        if (side != Side::load) {
            p.prepare(w);
            f = p.run(w);
        }
        const ssize_t n = write(fds[1], &f, sizeof f);
        // A normal exit: it ends the last unit as a program's end does.
        std::exit(n == sizeof f ? 0 : 1);
    }
    close(fds[1]);
    Figures f;
    const ssize_t got = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return f;
}

// ---------------------------------------------------------------------------
// The plain libpq client: prepared statements, each execution a round trip.

class Libpq {
  public:
    explicit Libpq(const std::string &conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) fail(std::string("libpq: ") + PQerrorMessage(conn_));
    }
    ~Libpq() { PQfinish(conn_); }
    Libpq(const Libpq &) = delete;
    Libpq &operator=(const Libpq &) = delete;

    // The tables, filled by COPY (not timed), then the key index.
    void load(const Workload &w) {
        exec("CREATE TABLE grp (id integer PRIMARY KEY, first integer, last integer, name text)");
        exec(
            "CREATE TABLE item (id integer PRIMARY KEY, key text NOT NULL, data text, parent integer, "
            "sibnext integer, sibprev integer, next integer, prev integer)");
        const size_t groups = (w.n + kChildren - 1) / kChildren;
        copy("COPY grp FROM STDIN", groups, [&](size_t g, std::string &line) {
            const size_t first = g * kChildren + 1, last = std::min(w.n, first + kChildren - 1);
            line = std::to_string(g + 1) + "\t" + std::to_string(first) + "\t" + std::to_string(last) +
                   "\tGROUP\n";
        });
        copy("COPY item FROM STDIN", w.n, [&](size_t i, std::string &line) {
            const size_t id = i + 1, g = i / kChildren;
            const bool firstChild = i % kChildren == 0,
                       lastChild = i % kChildren == kChildren - 1 || id == w.n;
            line = std::to_string(id) + "\t" + w.keys[i] + "\t" + std::string(32, 'x') + "\t" +
                   std::to_string(g + 1) + "\t" + (lastChild ? "\\N" : std::to_string(id + 1)) + "\t" +
                   (firstChild ? "\\N" : std::to_string(id - 1)) + "\t" +
                   (id == w.n ? "\\N" : std::to_string(id + 1)) + "\t" +
                   (id == 1 ? "\\N" : std::to_string(id - 1)) + "\n";
        });
        exec("CREATE UNIQUE INDEX item_key ON item (lower(key))");
        exec("ANALYZE");
        last_ = int(w.n);
        const char *cols = "id, key, data, parent, sibnext, sibprev, next, prev";
        prepare("lookup", std::string("SELECT ") + cols + " FROM item WHERE lower(key) = lower($1)");
        prepare("byid", std::string("SELECT ") + cols + " FROM item WHERE id = $1");
        prepare("group", "SELECT id, first, last, name FROM grp WHERE id = $1");
        prepare("children",
                std::string("SELECT ") + cols + " FROM item WHERE parent = $1 ORDER BY id LIMIT 20");
        prepare("insert", "INSERT INTO item (id, key, data, prev) VALUES ($1, $2, $3, $4)");
        prepare("chain", "UPDATE item SET next = $1 WHERE id = $2");
        exec("CREATE INDEX item_parent ON item (parent)");
        trips_ = 0;
    }

    // Returns the figures; screen/1q in `oneQuery`.
    Figures run(const Workload &w, double &oneQuery) {
        Figures f;
        long t = trips_;
        double t0 = now();
        for (size_t k : w.lookups)
            if (PQntuples(run("lookup", {w.keys[k]}).get()) != 1) fail("a libpq lookup missed");
        mark(f, 0, t0, t, w.ops);
        int id = int(w.start) + 1;
        bool forward = true;
        for (int i = 0; i < w.ops; ++i) {
            if ((forward && id == last_) || (!forward && id == 1)) forward = !forward;
            id += forward ? 1 : -1;
            auto r = run("byid", {std::to_string(id)});
            if (PQntuples(r.get()) != 1) fail("a libpq step missed");
        }
        mark(f, 1, t0, t, w.ops);
        for (size_t g : w.groups) {
            auto gr = run("group", {std::to_string(g + 1)});
            std::string next = PQgetvalue(gr.get(), 0, 1);
            for (int shown = 0; shown < kChildren && !next.empty(); ++shown) {
                auto r = run("byid", {next});
                next = PQgetisnull(r.get(), 0, 4) ? "" : PQgetvalue(r.get(), 0, 4);
            }
        }
        mark(f, 2, t0, t, w.ops);
        for (size_t g : w.groups)
            if (PQntuples(run("children", {std::to_string(g + 1)}).get()) < 1) fail("an empty group");
        oneQuery = (now() - t0) * 1e6 / w.ops;
        t0 = now();
        t = trips_;
        for (int i = 0; i < w.ops; ++i) {
            const std::string id = std::to_string(last_ + 1), prev = std::to_string(last_);
            exec("BEGIN");
            run("insert", {id, w.keys[w.n + size_t(i)], std::string(32, 'x'), prev});
            run("chain", {id, prev});
            exec("COMMIT");
            ++last_;
        }
        mark(f, 3, t0, t, w.ops);
        return f;
    }

  private:
    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

    void mark(Figures &f, int op, double &t0, long &t, int ops) {
        f.us[op] = (now() - t0) * 1e6 / ops;
        f.trips[op] = double(trips_ - t) / ops;
        t0 = now();
        t = trips_;
    }
    Result check(PGresult *r, const char *what) {
        Result res(r, PQclear);
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_COPY_IN)
            fail(std::string(what) + ": " + PQresultErrorMessage(r));
        return res;
    }
    void exec(const char *sql) {
        ++trips_;
        check(PQexec(conn_, sql), sql);
    }
    void prepare(const char *name, const std::string &sql) {
        check(PQprepare(conn_, name, sql.c_str(), 0, nullptr), name);
    }
    Result run(const char *name, const std::vector<std::string> &params) {
        std::vector<const char *> values;
        for (const auto &p : params) values.push_back(p.c_str());
        ++trips_;
        return check(PQexecPrepared(conn_, name, int(values.size()), values.data(), nullptr, nullptr, 0),
                     name);
    }
    template <class Line>
    void copy(const char *sql, size_t rows, Line line) {
        check(PQexec(conn_, sql), sql);
        std::string buf, one;
        for (size_t i = 0; i < rows; ++i) {
            line(i, one);
            buf += one;
            if (buf.size() > (1 << 20) || i + 1 == rows) {
                if (PQputCopyData(conn_, buf.data(), int(buf.size())) != 1) fail("COPY");
                buf.clear();
            }
        }
        if (PQputCopyEnd(conn_, nullptr) != 1) fail("COPY end");
        check(PQgetResult(conn_), "COPY result");
    }

    PGconn *conn_;
    long trips_ = 0;
    int last_ = 0;
};

// ---------------------------------------------------------------------------

struct Row {
    Figures files, libpq;
    std::optional<Figures> backend;
    double oneQuery = 0;
};

void print(size_t n, const Row &r, int latency) {
    for (int op = 0; op < kOpCount; ++op) {
        if (r.backend && r.backend->us[op] < 0) {
            std::printf(
                "%8zu %3d ms  %-7s backend: FAILED (the keyed prompt asked again: a new key refused)\n", n,
                latency, kOps[op]);
            continue;
        }
        std::printf("%8zu %3d ms  %-7s files %8.2f us  libpq %9.1f us (%5.2f trips)  libpq/files x%8.1f", n,
                    latency, kOps[op], r.files.us[op], r.libpq.us[op], r.libpq.trips[op],
                    r.libpq.us[op] / r.files.us[op]);
        if (r.backend) {
            std::printf("  backend %9.1f us", r.backend->us[op]);
            if (r.backend->trips[op] >= 0)
                std::printf(" (%5.2f trips)", r.backend->trips[op]);
            else
                std::printf(" (trips not counted)");
            std::printf("  backend/files x%8.1f  libpq/backend x%6.2f", r.backend->us[op] / r.files.us[op],
                        r.libpq.us[op] / r.backend->us[op]);
        }
        std::printf("\n");
        if (op == 2)
            std::printf("%8zu %3d ms  %-7s libpq as one query %9.1f us (1 trip)\n", n, latency, "screen",
                        r.oneQuery);
    }
    std::fflush(stdout);
}

std::string ratio(const char *label, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%5.2f", label, x);
    return buf;
}

void vnldata(const std::vector<std::string> &args) {
    std::vector<std::string> argv{VNLDATA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = runCommand(argv);
    if (r.status != 0) fail("vnldata " + args[0] + ": " + r.out);
}

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: pg_bench [--ops K] [--latency MS] [--no-latency] [--load-by-program] [N...]   (N >= 20)\n");
    std::exit(2);
}

long number(const char *arg, long lo, long hi) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(arg, &end, 10);
    if (end == arg || *end != '\0' || errno != 0 || n < lo || n > hi) usage();
    return n;
}

}  // namespace

// One size at one latency: the files, the plain client and the backend.
struct Setup {
    vnl::test::PgCluster &cluster;
    const fs::path &work;
    const vnl::bench::LatencyProxy *proxy;
    bool backend, loadByProgram;
    // The database `db` as `role` sees it, through the proxy if there is one.
    std::string conninfo(const vnl::test::PgDatabase &db, const std::string &role) const {
        if (!proxy) return db.cluster().conninfo(role, db.name());
        return "host=127.0.0.1 port=" + std::to_string(proxy->port()) + " user=" + role +
               " dbname=" + db.name();
    }
};

Row measure(const Setup &s, const Workload &w) {
    Row row;
    // The records are made once on the files; the server gets them by
    // vnldata export and import, as a shop moves its data, before the
    // files run adds its own.
    const fs::path dir = s.work / ("files" + std::to_string(w.n)), exported = s.work / "export";
    if (!runProgram(w, dir, "", Side::load)) fail("the program on the files failed to load");
    if (s.backend && !s.loadByProgram)
        vnldata({"export", PG_BENCH_VNL, dir.string(), "--output", exported.string()});
    const auto files = runProgram(w, dir, "", Side::run);
    if (!files) fail("the program on the files failed");
    row.files = *files;
    {
        vnl::test::PgDatabase db(s.cluster);
        Libpq peer(s.conninfo(db, vnl::test::kPgSuperRole));
        peer.load(w);
        row.libpq = peer.run(w, row.oneQuery);
    }
    if (s.backend) {
        vnl::test::PgDatabase db(s.cluster);
        if (!s.loadByProgram)
            vnldata({"import", PG_BENCH_VNL, "--database", db.ownerConninfo(), "--from", exported.string()});
        row.backend =
            runProgram(w, s.work / ("server" + std::to_string(w.n)), s.conninfo(db, vnl::test::kPgOwnerRole),
                       s.loadByProgram ? Side::loadAndRun : Side::run);
        if (!row.backend) fail("the program on the server failed");
        // A build whose programs do not know VNL_DATABASE ran on the files
        // instead: that is no figure of the server.
        double trips = 0;
        for (double t : row.backend->trips) trips += t;
        if (trips == 0) {
            std::printf("(backend: left out, the programs of this build do not use VNL_DATABASE)\n");
            row.backend.reset();
        }
    }
    fs::remove_all(s.work);
    return row;
}

// The lookup at each size against the smallest.
void printGrowth(const std::map<int, std::vector<std::pair<size_t, Row>>> &table) {
    for (const auto &[added, rows] : table) {
        const Row &first = rows.front().second;
        for (const auto &[n, r] : rows)
            std::printf("%8zu %3d ms  lookup against %zu records: files x%5.2f  libpq x%5.2f%s\n", n, added,
                        rows.front().first, r.files.us[0] / first.files.us[0],
                        r.libpq.us[0] / first.libpq.us[0],
                        r.backend && first.backend
                            ? ratio("  backend x", r.backend->us[0] / first.backend->us[0]).c_str()
                            : "");
    }
}

int main(int argc, char **argv) {
    std::vector<size_t> sizes;
    int ops = 1000, latency = 20;
    bool loadByProgram = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ops") == 0 && i + 1 < argc)
            ops = int(number(argv[++i], 1, 1000000));
        else if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc)
            latency = int(number(argv[++i], 1, 1000));
        else if (std::strcmp(argv[i], "--no-latency") == 0)
            latency = 0;
        else if (std::strcmp(argv[i], "--load-by-program") == 0)
            loadByProgram = true;
        else
            sizes.push_back(size_t(number(argv[i], kChildren, 10000000)));
    }
    if (sizes.empty()) sizes = {1000, 100000, 1000000};
    if (!vnl::test::pgServerInstalled())
        fail("the PostgreSQL server programs are not installed (scripts/deps.sh)");

    vnl::test::PgCluster cluster;
    const fs::path work = fs::temp_directory_path() / ("pg_bench." + std::to_string(getpid()));
    std::printf(
        "pg_bench: per operation (one unit each); x = time against the files backend; "
        "trips = round trips to the server per operation\n");
    std::map<int, std::vector<std::pair<size_t, Row>>> table;
    for (int pass = 0; pass < (latency ? 2 : 1); ++pass) {
        const int added = pass ? latency : 0;
        std::unique_ptr<vnl::bench::LatencyProxy> proxy;
        if (added)
            proxy = std::make_unique<vnl::bench::LatencyProxy>((cluster.dir() / ".s.PGSQL.5432").string(),
                                                               std::chrono::milliseconds(added / 2), 3600s);
        const Setup setup{cluster, work, proxy.get(), std::getenv("VNL_BENCH_NO_BACKEND") == nullptr,
                          loadByProgram};
        for (size_t n : sizes) {
            const Row row = measure(setup, Workload(n, pass ? std::max(1, std::min(ops, 20)) : ops));
            print(n, row, added);
            table[added].emplace_back(n, row);
        }
    }
    printGrowth(table);
    fs::remove_all(work);
    return 0;
}
