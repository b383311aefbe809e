// Crash-point enumeration: a recorded workload of units of change (keyed
// inserts and removals, links and unlinks with the parent written after,
// the list editor's insert of a child between two others, table writes,
// several statements per unit) is cut after every physical
// write of the pager, and in the middle of it (a torn write); after the
// recovery a restart does, the files must equal, byte for byte, the files
// as they were after the last unit whose commit had written its journal
// entry. Recovery itself is cut after each of its writes and run again.
// Every run is a child process: vnl_commit hands the units to the process
// for good.
//
// With VNL_SYNC=full the same workload is cut before every write and sync,
// and a power loss is simulated: what was not synced may be lost. Three
// outcomes are tried at each cut: everything since each file's last sync
// lost; the data files keeping all they were given while the journal keeps
// only what was synced; and the other way round.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "files_backend.h"
#include "files_pager.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "read_file.h"
#include "video.h"

using namespace filestest;
namespace pager = vnl::files::pager;

namespace {

constexpr int KEYLEN = 20;
struct Parent {
    int32_t next = -1, prev = -1;
    char key[KEYLEN];
    int32_t first = -1, last = -1;
    int32_t data = 0;
};
struct Child {
    int32_t next = -1, prev = -1;
    int32_t pptr = -1, pnext = -1, pprev = -1;
    int32_t data = 0;
};
constexpr int32_t PARENTMISC = 0, CHILDMISC = 16, TABLEMISC = 28;
constexpr int LINKOFF = 8, CHAINOFF = 8 + KEYLEN;
const char *const FILES[] = {"misc.dat", "p.dat", "p.idx", "c.dat"};

// The workload, run in a child process in `dir`. `unitdone` is called after
// each commit with the number of units committed so far.
// NOLINTNEXTLINE(readability-function-size): the units of the workload, in order
void workload(const std::string &dir, const std::function<void(int)> &unitdone) {
    miscfile = ::open((dir + "/misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
    mblank4();
    mblank3();
    const uint8_t table[32] = {};
    mwrite(table, sizeof table);
    const int pd = opencreate((dir + "/p.dat").c_str()), pi = opencreate((dir + "/p.idx").c_str()),
              cd = opencreate((dir + "/c.dat").c_str());
    vnl_commit();
    unitdone(0);
    int units = 0;
    auto commit = [&] {
        vnl_commit();
        unitdone(++units);
    };
    std::vector<int32_t> parents;
    auto addparent = [&](int i) {
        Parent p;
        std::string key = "parent" + std::to_string(1000 + (i * 37) % 101);
        key.resize(KEYLEN, ' ');
        std::memcpy(p.key, key.data(), KEYLEN);
        script({{key, DIR_RETURN}});
        int32_t pos = -1;
        createindex(pd, &pos, &p, sizeof p, PARENTMISC, p.key, KEYLEN, pi, 0, 0, DF_RETURN | DF_ESC);
        p.data = i;
        Write(pd, pos, &p, sizeof p);
        parents.push_back(pos);
    };
    auto removeparent = [&](size_t n) {
        Parent p;
        Read(pd, parents[n], &p, sizeof p);
        deleteindex(pd, parents[n], &p, PARENTMISC, p.key, KEYLEN, pi);
        parents.erase(parents.begin() + static_cast<long>(n));
    };
    std::vector<int32_t> children;
    auto linkchild = [&](size_t parent, int data) {
        Parent p;
        Read(pd, parents[parent], &p, sizeof p);
        Child c;
        c.data = data;
        int32_t pos = -1;
        create(cd, &pos, &c, sizeof c, CHILDMISC);
        reclink(cd, pos, &c.pptr, LINKOFF, pd, parents[parent], &p.first, CHAINOFF);
        Write(cd, pos, &c, sizeof c);
        Write(pd, parents[parent], &p, sizeof p);
        children.push_back(pos);
    };
    auto unlinkchild = [&](size_t n) {
        Child c;
        Read(cd, children[n], &c, sizeof c);
        Parent p;
        Read(pd, c.pptr, &p, sizeof p);
        const int32_t ppos = c.pptr;
        recunlink(cd, children[n], &c.pptr, LINKOFF, pd, ppos, &p.first, CHAINOFF);
        Write(cd, children[n], &c, sizeof c);
        Write(pd, ppos, &p, sizeof p);
        vnl_delete(cd, children[n], &c, CHILDMISC);
        children.erase(children.begin() + static_cast<long>(n));
    };
    // As the list editor inserts a blank child before the one on its row.
    auto insertchild = [&](size_t before, size_t after, int data) {
        Child c;
        Read(cd, children[after], &c, sizeof c);
        Parent p;
        Read(pd, c.pptr, &p, sizeof p);
        const vnl::files::Chain chain{{cd, sizeof(Child), CHILDMISC}, LINKOFF, pd, sizeof(Parent), CHAINOFF};
        Child blank;
        blank.data = data;
        children.push_back(
            vnl::files::backend().insertchild(chain, c.pptr, &p, &blank, children[before], children[after]));
    };
    auto tablewrite = [&](int i, int32_t v) {
        const int32_t entry[2] = {v, -v};
        Write(miscfile, TABLEMISC + 8 * (i % 4), entry, sizeof entry);
    };
    int n = 0;
    for (int u = 0; u < 7; ++u) {  // 21 parents: the root splits
        for (int i = 0; i < 3; ++i) addparent(n++);
        commit();
    }
    linkchild(2, 1);
    linkchild(2, 2);
    tablewrite(0, 7);
    commit();
    linkchild(5, 3);
    insertchild(0, 1, 5);
    commit();
    removeparent(10);
    removeparent(0);
    commit();
    unlinkchild(0);
    tablewrite(1, 9);
    commit();
    linkchild(2, 4);
    addparent(n++);
    removeparent(3);
    commit();
    for (int i = 0; i < 6; ++i) removeparent(4);  // pages merge and free
    commit();
    unlinkchild(1);
    tablewrite(2, 11);
    commit();
}

// base: where the directory goes (the system's temporary directory when
// empty).
bool isjournal(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 8 && std::string(target, static_cast<size_t>(n)).ends_with("misc.jnl");
}

// Physical writes of the reference run: the unit each belongs to and
// whether it is the journal entry.
struct Write {
    int unit;
    bool journal;
};

int units = 0;  // units committed so far in this child
int writes = 0;
int crashat = -1;
bool torn = false;
std::vector<Write> *recorded = nullptr;

void hook(const pager::Physical &p) {
    if (p.count < 0) return;  // a sync: the default mode has none
    if (recorded) recorded->push_back({units + 1, isjournal(p.fd)});
    if (writes++ != crashat) return;
    if (torn && p.count > 0) {
        // Half of the bytes reach the file, then the process dies.
        std::vector<uint8_t> all;
        for (int i = 0; i < p.count; ++i) {
            const auto *b = static_cast<const uint8_t *>(p.iov[i].iov_base);
            all.insert(all.end(), b, b + p.iov[i].iov_len);
        }
        if (pwrite(p.fd, all.data(), all.size() / 2, p.pos) < 0) _exit(3);
    }
    _exit(0);
}

template <class F>
int inchild(F f) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

std::map<std::string, Bytes> contents(const std::string &dir) {
    std::map<std::string, Bytes> m;
    for (const char *f : FILES) m[f] = slurp(dir + "/" + f);
    return m;
}

// The reference run's copy of the files after unit u, in ref/unit<u>.
static void keepunit(const std::string &ref, int u) {
    units = u;
    const std::string snap = ref + "/unit" + std::to_string(u);
    std::filesystem::create_directory(snap);
    for (const char *f : FILES) std::filesystem::copy_file(ref + "/" + f, snap + "/" + f);
}

// NOLINTNEXTLINE(readability-function-size): the reference run, then every cut
TEST(CrashPoints, EveryCutRecoversToTheLastCommittedUnit) {
    const vnl::test::TempDir refdir("vnlcrash");
    const std::string ref = refdir.path().string();
    // The reference run: the files after every unit, and the write log.
    ASSERT_EQ(inchild([&] {
                  std::vector<Write> log;
                  recorded = &log;
                  pager::physicalhook = hook;
                  workload(ref, [&](int u) { keepunit(ref, u); });
                  std::ofstream out(ref + "/log");
                  for (const Write &w : log) out << w.unit << ' ' << w.journal << '\n';
              }),
              0);
    std::vector<Write> log;
    {
        std::istringstream in(vnl::test::readfile(ref + "/log"));
        int u, j;
        while (in >> u >> j) log.push_back({u, j != 0});
    }
    ASSERT_GT(log.size(), 30u);
    std::map<int, std::map<std::string, Bytes>> state;
    for (int u = 0; std::filesystem::exists(ref + "/unit" + std::to_string(u)); ++u)
        state[u] = contents(ref + "/unit" + std::to_string(u));
    ASSERT_EQ(state.size(), 15u);

    int cuts = 0, recoverycuts = 0;
    for (int k = 0; k < static_cast<int>(log.size()); ++k) {
        for (bool tear : {false, true}) {
            SCOPED_TRACE("cut at write " + std::to_string(k) + (tear ? " (torn)" : ""));
            const vnl::test::TempDir workdir("vnlcrash");
            const std::string dir = workdir.path().string();
            inchild([&] {
                pager::physicalhook = hook;
                crashat = k;
                torn = tear;
                workload(dir, [](int u) { units = u; });
            });
            // The entry counts once it is written whole: a cut before or in
            // it leaves the previous unit, a cut after it this unit.
            const Write &w = log[static_cast<size_t>(k)];
            const int want = w.journal ? w.unit - 1 : w.unit;
            // How many writes the recovery makes here, then the recovery cut
            // after each of them and run again in full.
            int recwrites = 0;
            inchild([&] {
                const vnl::test::TempDir probedir("vnlcrash");
                const std::string probe = probedir.path().string();
                std::filesystem::copy(dir, probe, std::filesystem::copy_options::recursive);
                pager::physicalhook = [](const pager::Physical &) { ++writes; };
                writes = 0;
                pager::recover(probe.c_str());
                std::ofstream(dir + "/count") << writes;
            });
            std::istringstream(vnl::test::readfile(dir + "/count")) >> recwrites;
            std::filesystem::remove(dir + "/count");
            for (int r = -1; r < recwrites; ++r) {
                const vnl::test::TempDir copydir("vnlcrash");
                const std::string copy = copydir.path().string();
                std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
                if (r >= 0) {
                    inchild([&] {
                        pager::physicalhook = hook;
                        writes = 0;
                        crashat = r;
                        torn = r % 2 == 1;
                        pager::recover(copy.c_str());
                    });
                    ++recoverycuts;
                }
                EXPECT_EQ(inchild([&] {
                              pager::physicalhook = nullptr;
                              pager::recover(copy.c_str());
                          }),
                          0);
                EXPECT_TRUE(contents(copy) == state[want])
                    << "expected the files after unit " << want << "; recovery cut at its write " << r;
            }
            ++cuts;
        }
    }
    std::printf("%d cuts of the workload, %d cuts of its recovery\n", cuts, recoverycuts);
}

// The durable run: every physical write and sync in order, the unit it
// belongs to, and the file it is for.
struct Event {
    int unit;
    bool sync;
    std::string file;  // name in the directory
};

std::string nameof(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    return path.substr(path.rfind('/') + 1);
}

std::vector<Event> *events = nullptr;
std::map<std::string, Bytes> synced;  // each file as its last sync left it
std::string durabledir;

void durablehook(const pager::Physical &p) {
    const std::string name = nameof(p.fd);
    if (events) events->push_back({units + 1, p.count < 0, name});
    if (writes++ == crashat) {
        // The power fails here: what each file had at its last sync is kept
        // beside the files for the parent to put together.
        std::filesystem::create_directory(durabledir + "/synced");
        for (const auto &[file, bytes] : synced) spit(durabledir + "/synced/" + file, bytes);
        _exit(0);
    }
    // The sync is made right after this: the file's bytes now are on disk.
    if (p.count < 0) synced[name] = slurp(durabledir + "/" + name);
}

// Runs the whole enumeration in this process (VNL_SYNC=full must be seen by
// the pager of every child); returns the number of failed cuts, each named
// on stderr.
int durablecuts() {
    setenv("VNL_SYNC", "full", 1);
    // The power loss is simulated: the syncs themselves need not reach a
    // disk, and on a memory file system they cost nothing.
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
    const vnl::test::TempDir refdir("vnlcrash", base);
    const std::string ref = refdir.path().string();
    inchild([&] {
        std::vector<Event> log;
        events = &log;
        durabledir = ref;
        pager::physicalhook = durablehook;
        workload(ref, [&](int u) { keepunit(ref, u); });
        std::ofstream out(ref + "/log");
        for (const Event &e : log) out << e.unit << ' ' << e.sync << ' ' << e.file << '\n';
    });
    std::vector<Event> log;
    {
        std::istringstream in(vnl::test::readfile(ref + "/log"));
        Event e;
        while (in >> e.unit >> e.sync >> e.file) log.push_back(e);
    }
    std::map<int, std::map<std::string, Bytes>> state;
    for (int u = 0; std::filesystem::exists(ref + "/unit" + std::to_string(u)); ++u)
        state[u] = contents(ref + "/unit" + std::to_string(u));
    int syncs = 0;
    for (const Event &e : log) syncs += e.sync;
    if (state.size() != 15 || syncs < 30) {
        std::fprintf(stderr, "the durable reference run made %zu units and %d syncs\n", state.size(), syncs);
        return 1;
    }
    int failed = 0;
    int durable = 0, written = 0;  // the last unit whose entry is synced / whole in the journal
    for (int k = 0; k < static_cast<int>(log.size()); ++k) {
        if (k > 0 && log[k - 1].file == "misc.jnl") (log[k - 1].sync ? durable : written) = log[k - 1].unit;
        const vnl::test::TempDir workdir("vnlcrash", base);
        const std::string dir = workdir.path().string();
        inchild([&] {
            durabledir = dir;
            pager::physicalhook = durablehook;
            crashat = k;
            workload(dir, [](int u) { units = u; });
        });
        // journalsynced / datasynced: the file keeps only what was synced.
        const struct {
            const char *what;
            bool journalsynced, datasynced;
            int want;
        } outcomes[] = {
            {"all unsynced writes lost", true, true, durable},
            {"the journal's unsynced writes lost", true, false, durable},
            {"the data files' unsynced writes lost", false, true, written},
        };
        for (const auto &o : outcomes) {
            const vnl::test::TempDir copydir("vnlcrash", base);
            const std::string copy = copydir.path().string();
            for (const std::string f : {"misc.dat", "p.dat", "p.idx", "c.dat", "misc.jnl"}) {
                const bool journal = f == "misc.jnl";
                Bytes b = slurp(dir + "/" + f);
                if (journal ? o.journalsynced : o.datasynced) {
                    const std::string kept = dir + "/synced/" + f;
                    // A file never synced is as the setup left it.
                    b = std::filesystem::exists(kept) ? slurp(kept) : journal ? Bytes() : state[0][f];
                }
                spit(copy + "/" + f, b);
            }
            inchild([&] { pager::recover(copy.c_str()); });
            if (contents(copy) != state[o.want]) {
                std::fprintf(stderr, "cut before event %d (%s of unit %d): %s: not the files after unit %d\n",
                             k, log[static_cast<size_t>(k)].sync ? "sync" : "write",
                             log[static_cast<size_t>(k)].unit, o.what, o.want);
                ++failed;
            }
        }
    }
    return failed;
}

TEST(CrashPoints, DurableModeSurvivesAPowerLossAtEveryCut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(durablecuts() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// An entry of the journal's first version, as a program of that version
// left it: "VNLJRN1\n" and a one-lane checksum. A whole one is applied; one
// with a byte changed is torn and dropped. Either way the journal ends
// empty.
uint64_t firstmix(uint64_t h, const uint8_t *p, size_t n) {
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * K;
        h ^= h >> 29;
    }
    uint64_t w = n;
    for (; i < n; ++i) w = (w << 8) | p[i];
    h = (h ^ w) * K;
    return h ^ (h >> 32);
}

Bytes firstversionentry(const std::string &name, uint32_t offset, const std::string &bytes) {
    Bytes e(32);
    std::memcpy(e.data(), "VNLJRN1\n", 8);
    const auto le = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) e[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    le(8, 7, 8);   // sequence
    le(20, 1, 4);  // one file
    const auto append = [&](uint64_t v, int n) {
        e.resize(e.size() + static_cast<size_t>(n));
        le(e.size() - static_cast<size_t>(n), v, n);
    };
    append(name.size(), 2);
    e.insert(e.end(), name.begin(), name.end());
    append(0, 2);
    append(0, 2);
    append(offset, 4);
    append(bytes.size(), 4);
    e.insert(e.end(), bytes.begin(), bytes.end());
    le(16, e.size(), 4);
    le(24, firstmix(firstmix(0x243F6A8885A308D3ull, e.data(), 24), e.data() + 32, e.size() - 32), 8);
    return e;
}

TEST(CrashPoints, AnEntryOfTheJournalsFirstVersionIsStillRecovered) {
    struct Case {
        const char *what;
        bool damage;
        const char *want;
    };
    for (const Case c : {Case{"a whole entry is applied", false, "0123ABCD89"},
                         Case{"a torn entry is dropped", true, "0123456789"}}) {
        SCOPED_TRACE(c.what);
        const vnl::test::TempDir workdir("vnlcrash");
        const std::string dir = workdir.path().string();
        spit(dir + "/t.dat", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        Bytes e = firstversionentry("t.dat", 4, "ABCD");
        if (c.damage) e[e.size() - 2] ^= 1;
        spit(dir + "/misc.jnl", e);
        EXPECT_EQ(inchild([&] { pager::recover(dir.c_str()); }), 0);
        const Bytes got = slurp(dir + "/t.dat");
        EXPECT_EQ(std::string(got.begin(), got.end()), c.want);
        EXPECT_TRUE(slurp(dir + "/misc.jnl").empty());
    }
}

}  // namespace
