// files_bench - keyed records through the files module against SQLite.
//
// For each N: insert N keyed 60-byte records with random 20-character keys
// (createindex, the key "typed" by a stand-in for the field editor), look
// every key up in random order (find), delete half of them (find, then
// deleteindex, as a program removes a selected record). The same work runs
// on SQLite (TEXT PRIMARY KEY COLLATE NOCASE, autocommit, journal_mode=OFF,
// synchronous=OFF). Every transfer of our run (pread, pwrite, length query)
// is recorded and replayed, slice by slice, on a copy of the files as they
// were before the phase, without the B-tree logic: the bare-transfer limit.
//
// Usage: files_bench [--no-peer] [--no-replay] [N...]
//        (default 10000 100000 1000000). --no-peer --no-replay leaves only
//        the module's own transfers, to compare the counted system calls
//        with `strace -c -f`.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "files_bench_common.h"
#include "files_internal.h"
#include "files_liveset.h"
#include "video.h"

namespace fs = std::filesystem;
using vnl::files::IoKind;

namespace {

using namespace benchfiles;
constexpr int32_t MISCOFF = 0;

// --- recording and replaying the transfers ---------------------------------

struct Transfer {
    int32_t pos;
    int16_t size;
    uint8_t kind;
    uint8_t file;  // 0 data, 1 index, 2 misc
};

struct Recorder {
    std::vector<Transfer> log;
    int fds[3];
} recorder;

void record(IoKind kind, int handle, int64_t pos, int size) {
    uint8_t file = 0;
    while (file < 3 && recorder.fds[file] != handle) ++file;
    recorder.log.push_back(
        {static_cast<int32_t>(pos), static_cast<int16_t>(size), static_cast<uint8_t>(kind), file});
}

double replay(const std::vector<Transfer> &log, const int fds[3]) {
    alignas(8) static uint8_t buf[4096];
    const double t0 = now();
    for (const Transfer &t : log) {
        const int fd = fds[t.file];
        ssize_t n = 0;
        switch (static_cast<IoKind>(t.kind)) {
            case IoKind::read:
                n = pread(fd, buf, static_cast<size_t>(t.size), t.pos);
                if (n == 0) n = t.size;  // the read that finds an index empty
                break;
            case IoKind::write:
                n = pwrite(fd, buf, static_cast<size_t>(t.size), t.pos);
                break;
            case IoKind::length: {
                struct stat st;
                n = fstat(fd, &st) == 0 ? t.size : -1;
                break;
            }
        }
        if (n != t.size) {
            std::fprintf(stderr, "replay transfer failed\n");
            std::exit(2);
        }
    }
    return now() - t0;
}

// --- the two stores ---------------------------------------------------------

class Files {
  public:
    explicit Files(const fs::path &dir) : dir_(dir) {
        fs::create_directories(dir);
        miscfile = open((dir / "misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
        mblank4();
        // As in a program that walked its directory at start: the records
        // are tracked in a live set, which keyed reads and reuse consult.
        vnl::files::live::adopt((dir / "r.dat").string(), sizeof(Record), {});
        dat_ = opencreate((dir / "r.dat").c_str());
        idx_ = opencreate((dir / "r.idx").c_str());
    }
    ~Files() {
        close(dat_);
        close(idx_);
        close(miscfile);
    }
    void insert(const std::string &key) {
        Record r;
        std::memset(&r, 0xFF, 8);
        std::memset(r.key, ' ', KEYLEN);
        std::memset(r.data, 'x', sizeof r.data);
        typedkey = key.data();
        int32_t ptr;
        createindex(dat_, &ptr, &r, sizeof r, MISCOFF, r.key, KEYLEN, idx_, 30, 5, DF_RETURN | DF_ESC);
    }
    bool lookup(const std::string &key) {
        int32_t ptr;
        find(dat_, idx_, &ptr, &rec_, sizeof rec_, KEYLEN, key.data());
        return ptr >= 0;
    }
    void remove(const std::string &key) {
        int32_t ptr;
        find(dat_, idx_, &ptr, &rec_, sizeof rec_, KEYLEN, key.data());
        deleteindex(dat_, ptr, &rec_, MISCOFF, rec_.key, KEYLEN, idx_);
    }
    void handles(int out[3]) const {
        out[0] = dat_;
        out[1] = idx_;
        out[2] = miscfile;
    }
    // A copy of the three files, opened, for a replay.
    void snapshot(const fs::path &to, int out[3]) const {
        fs::remove_all(to);
        fs::create_directories(to);
        const char *names[3] = {"r.dat", "r.idx", "misc.dat"};
        for (int i = 0; i < 3; ++i) {
            fs::copy_file(dir_ / names[i], to / names[i]);
            out[i] = open((to / names[i]).c_str(), O_RDWR);
            fsync(out[i]);  // no write-back of the copy during the replay
        }
    }

  private:
    fs::path dir_;
    int dat_, idx_;
    Record rec_;
};

class Sqlite {
  public:
    explicit Sqlite(const fs::path &file) {
        fs::remove(file);
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail("open");
        exec("PRAGMA journal_mode=OFF");
        exec("PRAGMA synchronous=OFF");
        exec("CREATE TABLE records (k TEXT PRIMARY KEY COLLATE NOCASE, v BLOB)");
        prepare("INSERT INTO records VALUES (?, ?)", &insert_);
        prepare("SELECT v FROM records WHERE k = ?", &select_);
        prepare("DELETE FROM records WHERE k = ?", &delete_);
    }
    ~Sqlite() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(select_);
        sqlite3_finalize(delete_);
        sqlite3_close(db_);
    }
    void insert(const std::string &key) {
        static const char blob[40] = {};
        sqlite3_bind_text(insert_, 1, key.data(), KEYLEN, SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 2, blob, sizeof blob, SQLITE_STATIC);
        step(insert_, SQLITE_DONE);
    }
    bool lookup(const std::string &key) {
        sqlite3_bind_text(select_, 1, key.data(), KEYLEN, SQLITE_STATIC);
        const int rc = sqlite3_step(select_);
        if (rc == SQLITE_ROW) std::memcpy(row_, sqlite3_column_blob(select_, 0), sizeof row_);
        sqlite3_reset(select_);
        return rc == SQLITE_ROW;
    }
    void remove(const std::string &key) {
        sqlite3_bind_text(delete_, 1, key.data(), KEYLEN, SQLITE_STATIC);
        step(delete_, SQLITE_DONE);
    }

  private:
    [[noreturn]] void fail(const char *what) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db_));
        std::exit(2);
    }
    void exec(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    void prepare(const char *sql, sqlite3_stmt **st) {
        if (sqlite3_prepare_v2(db_, sql, -1, st, nullptr) != SQLITE_OK) fail(sql);
    }
    void step(sqlite3_stmt *st, int want) {
        if (sqlite3_step(st) != want) fail("step");
        sqlite3_reset(st);
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr, *select_ = nullptr, *delete_ = nullptr;
    char row_[40];
};

// --- the workload -------------------------------------------------------------

struct Phase {
    const char *name;
    double files = 0, sqlite = 0, bare = 0;
    uint64_t calls = 0;
    size_t ops = 0;
};

// NOLINTNEXTLINE(readability-function-size): the phases of one size, in order
void run(size_t n, const fs::path &work, bool peer, bool bare) {
    std::mt19937_64 rng(n);
    const std::vector<std::string> keys = randomkeys(n, rng);
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<std::string> half(shuffled.begin() + static_cast<long>(n / 2), shuffled.end());
    std::shuffle(half.begin(), half.end(), rng);
    half.resize(n / 2);

    Phase phases[3] = {{"insert"}, {"lookup"}, {"delete half"}};
    const std::vector<std::string> *inputs[3] = {&keys, &shuffled, &half};
    const size_t counts[3] = {n, n, n / 2};

    Files files(work / "files");
    files.handles(recorder.fds);
    std::unique_ptr<Sqlite> db;
    if (peer) db = std::make_unique<Sqlite>(work / "peer.db");
    size_t found = 0, peerfound = 0;
    for (int p = 0; p < 3; ++p) {
        Phase &ph = phases[p];
        ph.ops = counts[p];
        int copy[3] = {-1, -1, -1};
        if (bare) files.snapshot(work / "replay", copy);
        // Work in slices of 1000 operations, each replayed right after it ran,
        // so both see the machine in the same state.
        constexpr size_t slice = 1000;
        recorder.log.clear();
        recorder.log.reserve(slice * 40);
        const uint64_t calls0 = vnl::files::iocalls;
        for (size_t from = 0; from < ph.ops; from += slice) {
            const size_t to = std::min(ph.ops, from + slice);
            vnl::files::iotrace = bare ? record : nullptr;
            const double t0 = now();
            for (size_t i = from; i < to; ++i) {
                const std::string &k = (*inputs[p])[i];
                if (p == 0) files.insert(k);
                if (p == 1) found += files.lookup(k);
                if (p == 2) files.remove(k);
            }
            ph.files += now() - t0;
            vnl::files::iotrace = nullptr;
            if (bare) {
                ph.bare += replay(recorder.log, copy);
                recorder.log.clear();
            }
            if (db) {
                const double t1 = now();
                for (size_t i = from; i < to; ++i) {
                    const std::string &k = (*inputs[p])[i];
                    if (p == 0) db->insert(k);
                    if (p == 1) peerfound += db->lookup(k);
                    if (p == 2) db->remove(k);
                }
                ph.sqlite += now() - t1;
            }
        }
        ph.calls = vnl::files::iocalls - calls0;
        if (bare)
            for (int fd : copy) close(fd);
    }
    if (found != n) {
        std::fprintf(stderr, "lookup found %zu of %zu\n", found, n);
        std::exit(2);
    }
    fs::remove_all(work / "replay");

    if (peer && peerfound != n) {
        std::fprintf(stderr, "sqlite lookup found %zu of %zu\n", peerfound, n);
        std::exit(2);
    }

    for (const Phase &ph : phases) {
        const double us = 1e6 * ph.files / static_cast<double>(ph.ops);
        const double bare = 1e6 * ph.bare / static_cast<double>(ph.ops);
        std::printf("%9zu  %-11s  files %8.2f us/op  ", n, ph.name, us);
        if (peer) {
            const double sq = 1e6 * ph.sqlite / static_cast<double>(ph.ops);
            std::printf("sqlite %8.2f us/op  speed x%5.2f  ", sq, sq / us);
        }
        std::printf("syscalls/op %5.2f (%llu)", static_cast<double>(ph.calls) / static_cast<double>(ph.ops),
                    static_cast<unsigned long long>(ph.calls));
        if (ph.bare > 0) std::printf("  bare %7.2f us/op  files/bare %5.2f", bare, us / bare);
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<size_t> sizes;
    bool peer = true, bare = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-peer") == 0)
            peer = false;
        else if (std::strcmp(argv[i], "--no-replay") == 0)
            bare = false;
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    const fs::path work = fs::temp_directory_path() / ("files_bench." + std::to_string(getpid()));
    std::printf("files_bench: keyed 60-byte records, 20-character keys; speed = sqlite time / files time\n");
    for (size_t n : sizes) {
        run(n, work / std::to_string(n), peer, bare);
        fs::remove_all(work / std::to_string(n));
    }
    fs::remove_all(work);
    return 0;
}
