// files_peers_bench - keyed records through the files module, each operation
// a committed unit of change (vnl_commit after it), against LMDB (one
// transaction per operation, MDB_NOSYNC) and Berkeley DB's B-tree (no
// transactions, a 64 MB cache like the module's default), in one run.
//
// For each N: insert N 60-byte records with random 20-character keys, look
// every key up in random order, delete half of them. Printed per phase: the
// time per operation of each store, the ratios peer time / files time
// (above 1: the module is faster), and the module's system calls per
// operation (its own count; compare with strace -c -f).
//
// --durable [N]: the module with VNL_SYNC=full (journal and files synced at
// every commit) against SQLite with its rollback journal and
// synchronous=FULL, one transaction per insert; N inserts (default 2000).
//
// --files-only leaves the peers out (the resident memory is then the
// module's alone; compare the syscall count with strace -c).
//
// With the peers, the insert phase also times the least that any commit of
// an insert must do here: lengthen the record file by the new record (a
// record file's length is where its next record goes, so after every commit
// it is exact, and only a system call changes a file's length). That floor
// is one 60-byte appending pwrite per insert, printed beside Berkeley DB's
// whole insert, which never reaches the operating system.
//
// --cpu times each phase by the CPU time of this thread (user and system)
// instead of the wall clock: on a machine that other work shares, time spent
// waiting for a core then counts for none of the stores.
//
// Usage: files_peers_bench [--files-only] [--cpu] [N...]   (default 10000 100000 1000000)
//        files_peers_bench --durable [N]

#include <db.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "files_bench_common.h"
#include "files_pager.h"
#include "video.h"

namespace fs = std::filesystem;

namespace {

using namespace benchfiles;

bool cputime = false;  // --cpu

double clock() {
    if (!cputime) return now();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(2);
}

class Files {
  public:
    explicit Files(const fs::path &d) {
        fs::create_directories(d);
        miscfile = open((d / "misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
        mblank4();
        dat_ = opencreate((d / "r.dat").c_str());
        idx_ = opencreate((d / "r.idx").c_str());
    }
    void insert(const std::string &key) {
        Record r;
        std::memset(&r, 0xFF, 8);
        std::memset(r.data, 'x', sizeof r.data);
        typedkey = key.data();
        int32_t ptr;
        createindex(dat_, &ptr, &r, sizeof r, 0, r.key, KEYLEN, idx_, 30, 5, DF_RETURN | DF_ESC);
        vnl_commit();
    }
    bool lookup(const std::string &key) {
        int32_t ptr;
        find(dat_, idx_, &ptr, &rec_, sizeof rec_, KEYLEN, key.data());
        vnl_commit();
        return ptr >= 0;
    }
    void remove(const std::string &key) {
        int32_t ptr;
        find(dat_, idx_, &ptr, &rec_, sizeof rec_, KEYLEN, key.data());
        deleteindex(dat_, ptr, &rec_, 0, rec_.key, KEYLEN, idx_);
        vnl_commit();
    }

  private:
    int dat_, idx_;
    Record rec_{};
};

// The floor of an insert's commit: the record file lengthened by one record.
class Appender {
  public:
    explicit Appender(const fs::path &file) {
        fd_ = open(file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
        if (fd_ < 0) fail("appender open");
    }
    ~Appender() { close(fd_); }
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;
    void insert(const std::string &key) {
        char record[sizeof(Record)] = {};
        std::memcpy(record, key.data(), KEYLEN);
        if (pwrite(fd_, record, sizeof record, end_) != static_cast<ssize_t>(sizeof record))
            fail("appender write");
        end_ += static_cast<off_t>(sizeof record);
    }

  private:
    int fd_;
    off_t end_ = 0;
};

class Lmdb {
  public:
    explicit Lmdb(const fs::path &d) {
        fs::create_directories(d);
        check(mdb_env_create(&env_));
        check(mdb_env_set_mapsize(env_, size_t{4} << 30));
        check(mdb_env_open(env_, d.c_str(), MDB_NOSYNC | MDB_NOMETASYNC, 0664));
        MDB_txn *t;
        check(mdb_txn_begin(env_, nullptr, 0, &t));
        check(mdb_dbi_open(t, nullptr, 0, &dbi_));
        check(mdb_txn_commit(t));
    }
    ~Lmdb() { mdb_env_close(env_); }
    void insert(const std::string &key) {
        static const char value[40] = {};
        MDB_txn *t;
        check(mdb_txn_begin(env_, nullptr, 0, &t));
        MDB_val k{KEYLEN, const_cast<char *>(key.data())}, v{sizeof value, const_cast<char *>(value)};
        check(mdb_put(t, dbi_, &k, &v, MDB_NOOVERWRITE));
        check(mdb_txn_commit(t));
    }
    bool lookup(const std::string &key) {
        MDB_txn *t;
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t));
        MDB_val k{KEYLEN, const_cast<char *>(key.data())}, v;
        const int rc = mdb_get(t, dbi_, &k, &v);
        if (rc == 0) std::memcpy(row_, v.mv_data, sizeof row_);
        mdb_txn_abort(t);
        return rc == 0;
    }
    void remove(const std::string &key) {
        MDB_txn *t;
        check(mdb_txn_begin(env_, nullptr, 0, &t));
        MDB_val k{KEYLEN, const_cast<char *>(key.data())};
        check(mdb_del(t, dbi_, &k, nullptr));
        check(mdb_txn_commit(t));
    }

  private:
    static void check(int rc) {
        if (rc != 0) fail(mdb_strerror(rc));
    }
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
    char row_[40];
};

class Bdb {
  public:
    explicit Bdb(const fs::path &d) {
        fs::create_directories(d);
        check(db_create(&db_, nullptr, 0));
        check(db_->set_cachesize(db_, 0, 64u << 20, 1));
        check(db_->open(db_, nullptr, (d / "peer.db").c_str(), nullptr, DB_BTREE, DB_CREATE, 0664));
    }
    ~Bdb() { db_->close(db_, 0); }
    void insert(const std::string &key) {
        static char value[40] = {};
        DBT k = dbt(key), v{};
        v.data = value;
        v.size = sizeof value;
        check(db_->put(db_, nullptr, &k, &v, DB_NOOVERWRITE));
    }
    bool lookup(const std::string &key) {
        DBT k = dbt(key), v{};
        v.data = row_;
        v.ulen = sizeof row_;
        v.flags = DB_DBT_USERMEM;
        return db_->get(db_, nullptr, &k, &v, 0) == 0;
    }
    void remove(const std::string &key) {
        DBT k = dbt(key);
        check(db_->del(db_, nullptr, &k, 0));
    }

  private:
    static DBT dbt(const std::string &key) {
        DBT k{};
        k.data = const_cast<char *>(key.data());
        k.size = KEYLEN;
        return k;
    }
    static void check(int rc) {
        if (rc != 0) fail(db_strerror(rc));
    }
    DB *db_ = nullptr;
    char row_[40];
};

class SqliteFull {
  public:
    explicit SqliteFull(const fs::path &file) {
        fs::remove(file);
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail("sqlite open");
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE records (k TEXT PRIMARY KEY COLLATE NOCASE, v BLOB)");
        if (sqlite3_prepare_v2(db_, "INSERT INTO records VALUES (?, ?)", -1, &insert_, nullptr) != SQLITE_OK)
            fail("sqlite prepare");
    }
    ~SqliteFull() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void insert(const std::string &key) {
        static const char blob[40] = {};
        sqlite3_bind_text(insert_, 1, key.data(), KEYLEN, SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 2, blob, sizeof blob, SQLITE_STATIC);
        if (sqlite3_step(insert_) != SQLITE_DONE) fail("sqlite insert");
        sqlite3_reset(insert_);
    }

  private:
    void exec(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

long rsskb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

template <class Store>
double timed(Store &s, int phase, const std::vector<std::string> &keys, size_t &found) {
    const double t0 = clock();
    for (const std::string &k : keys) {
        if (phase == 0) s.insert(k);
        if (phase == 1) found += s.lookup(k);
        if (phase == 2) s.remove(k);
    }
    return clock() - t0;
}

template <class Store>
double timedinsert(Store &s, const std::vector<std::string> &keys) {
    const double t0 = clock();
    for (const std::string &k : keys) s.insert(k);
    return clock() - t0;
}

// The appending write alone, against Berkeley DB's whole insert (tb).
void appendfloor(size_t n, const fs::path &work, const std::vector<std::string> &keys, double tb) {
    Appender appender(work / "append.dat");
    const double ta = timedinsert(appender, keys);
    const auto ops = static_cast<double>(n);
    std::printf("%9zu  insert  floor: one appending %zu-byte pwrite %6.2f us = x%5.2f of bdb's insert\n", n,
                sizeof(Record), 1e6 * ta / ops, ta / tb);
}

void run(size_t n, const fs::path &work, bool peers) {
    std::mt19937_64 rng(n);
    const std::vector<std::string> keys = randomkeys(n, rng);
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<std::string> half(shuffled.begin(), shuffled.begin() + static_cast<long>(n / 2));
    std::shuffle(half.begin(), half.end(), rng);
    const std::vector<std::string> *inputs[3] = {&keys, &shuffled, &half};
    const char *names[3] = {"insert", "lookup", "delete"};

    const long keyskb = rsskb("VmRSS:");  // the keys of the workload, before any store
    Files files(work / "files");
    std::unique_ptr<Lmdb> lmdb;
    std::unique_ptr<Bdb> bdb;
    if (peers) {
        lmdb = std::make_unique<Lmdb>(work / "lmdb");
        bdb = std::make_unique<Bdb>(work / "bdb");
    }
    for (int p = 0; p < 3; ++p) {
        size_t ff = 0, lf = 0, bf = 0;
        const uint64_t calls0 = vnl::files::pager::syscalls;
        const double tf = timed(files, p, *inputs[p], ff);
        const uint64_t calls = vnl::files::pager::syscalls - calls0;
        const double tl = peers ? timed(*lmdb, p, *inputs[p], lf) : 0;
        const double tb = peers ? timed(*bdb, p, *inputs[p], bf) : 0;
        if (p == 1 && (ff != n || (peers && (lf != n || bf != n)))) fail("a lookup missed");
        const auto ops = static_cast<double>(inputs[p]->size());
        std::printf(
            "%9zu  %-6s  files %6.2f us  lmdb %6.2f us  bdb %6.2f us  lmdb/files x%5.2f  bdb/files x%5.2f  "
            "files syscalls/op %4.2f\n",
            n, names[p], 1e6 * tf / ops, 1e6 * tl / ops, 1e6 * tb / ops, tl / tf, tb / tf,
            static_cast<double>(calls) / ops);
        if (p == 0 && peers) appendfloor(n, work, keys, tb);
    }
    std::printf(
        "%9zu  resident memory: %ld kB with the keys only, %ld kB after the run (peak %ld kB; private %ld kB, "
        "pages of mapped files %ld kB)%s\n",
        n, keyskb, rsskb("VmRSS:"), rsskb("VmHWM:"), rsskb("RssAnon:"), rsskb("RssFile:"),
        peers ? ", LMDB and BDB included" : "");
    std::fflush(stdout);
}

void durable(size_t n, const fs::path &work) {
    std::mt19937_64 rng(n);
    const std::vector<std::string> keys = randomkeys(n, rng);
    Files files(work / "files");
    SqliteFull sq(work / "peer.db");
    const uint64_t calls0 = vnl::files::pager::syscalls;
    const double tf = timedinsert(files, keys);
    const uint64_t calls = vnl::files::pager::syscalls - calls0;
    const double ts = timedinsert(sq, keys);
    const auto ops = static_cast<double>(n);
    std::printf(
        "%9zu  durable insert  files (VNL_SYNC=full) %8.1f us  sqlite (synchronous=FULL) %8.1f us  "
        "sqlite/files x%5.2f  files syscalls/op %4.2f\n",
        n, 1e6 * tf / ops, 1e6 * ts / ops, ts / tf, static_cast<double>(calls) / ops);
}

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: files_peers_bench [--files-only] [--cpu] [N...]   (N >= 2; default 10000 100000 1000000)\n"
        "       files_peers_bench --durable [N]\n");
    std::exit(2);
}

// A count of records from the command line: digits only, at least 2 (the
// delete phase takes half of them) and at most 10^8.
size_t count(const char *arg) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(arg, &end, 10);
    if (end == arg || *end != '\0' || errno != 0 || arg[0] == '-' || n < 2 || n > 100000000) usage();
    return static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char **argv) {
    const fs::path work = fs::temp_directory_path() / ("files_peers_bench." + std::to_string(getpid()));
    if (argc > 1 && std::strcmp(argv[1], "--durable") == 0) {
        if (argc > 3) usage();
        const size_t n = argc > 2 ? count(argv[2]) : 2000;
        setenv("VNL_SYNC", "full", 1);
        vnl_commit();
        durable(n, work);
        fs::remove_all(work);
        return 0;
    }
    std::vector<size_t> sizes;
    bool peers = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files-only") == 0)
            peers = false;
        else if (std::strcmp(argv[i], "--cpu") == 0)
            cputime = true;
        else
            sizes.push_back(count(argv[i]));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    vnl_commit();  // this program ends its own units
    std::printf(
        "files_peers_bench: keyed 60-byte records, 20-character keys, every operation committed; "
        "x = peer time / files time (%s)\n",
        cputime ? "CPU time of the thread" : "wall clock");
    for (size_t n : sizes) {
        run(n, work / std::to_string(n), peers);
        fs::remove_all(work / std::to_string(n));
    }
    fs::remove_all(work);
    return 0;
}
