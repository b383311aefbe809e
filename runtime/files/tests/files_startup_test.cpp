// Start-up checks, first-access checks and the locks on the data files.
//
// A small program's start is played as the generated main does it: the
// record files opened with opencreate in the order of their areas, then
// misc.dat with open() (here vnl_files_openmisc, which the compat open()
// passes it to), and misc.dat built when it is missing. Layout: t.dat
// (unindexed, header at 0) and v.dat/v.idx (indexed, header at 12); misc.dat
// is 28 bytes. Each damaged start runs in a child process (a death test),
// so the locks and handles of one case never meet the next.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "files_format.h"
#include "files_startup.h"
#include "files_startwalk.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;
using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
namespace fs = std::filesystem;

namespace {

struct Rec {
    int32_t next = -1, prev = -1;
    char key[20];
    int32_t data = 0;
};

// What the generated main does before the screen starts.
void startprogram() {
    opencreate("t.dat");
    opencreate("v.dat");
    opencreate("v.idx");
    miscfile = vnl_files_openmisc(O_RDWR, 0);
    if (miscfile < 0) {
        miscfile = vnl_files_openmisc(O_CREAT | O_TRUNC | O_RDWR, 0777);
        if (miscfile < 0) {
            std::printf("Can't create file misc.dat\n");
            std::exit(1);
        }
        mblank3();
        mblank4();
    }
}

// Starts in `dir` (as `start` opens the files), then runs `then`; the
// process ends with status 0 after.
[[noreturn]] void runin(
    const std::string &dir, const std::function<void()> &then = [] {},
    const std::function<void()> &start = startprogram) {
    std::fflush(stdout);
    dup2(2, 1);
    if (chdir(dir.c_str()) != 0) std::_Exit(90);
    start();
    then();
    std::fflush(stdout);
    std::exit(0);  // the files module finishes its writes at exit
}

// A program of `count` unindexed files f0.dat, f1.dat, ... of 16-byte
// records, started in `dir`: it adds a record to each file and ends.
[[noreturn]] void runfiles(const std::string &dir, int count) {
    std::vector<int> files;
    auto start = [&] {
        for (int i = 0; i < count; ++i)
            files.push_back(opencreate(("f" + std::to_string(i) + ".dat").c_str()));
        miscfile = vnl_files_openmisc(O_RDWR, 0);
        if (miscfile < 0) {
            miscfile = vnl_files_openmisc(O_CREAT | O_TRUNC | O_RDWR, 0777);
            for (int i = 0; i < count; ++i) mblank3();
        }
    };
    auto addone = [&] {
        uint8_t record[16];
        std::memset(record, 0xFF, sizeof record);
        int32_t ptr;
        for (int i = 0; i < count; ++i)
            create(files[static_cast<size_t>(i)], &ptr, record, sizeof record, 12 * i);
    };
    runin(dir, addone, start);
}

// The walk layout of t and v, as vnlc writes it into a program.
constexpr const char *kWalkLayout = "vnl walk layout 1\nfile t 16 0 0 0 0\nfile v 32 12 8 20 0\n";

// As runin, for a program that carries its walk layout: the walk runs
// first, as vnl_startup does before the generated main opens the files.
[[noreturn]] void runwalked(
    const std::string &dir, const std::function<void()> &then = [] {}) {
    std::fflush(stdout);
    dup2(2, 1);
    if (chdir(dir.c_str()) != 0) std::_Exit(90);
    vnl_commit();  // the program ends its units: a stop discards the unit
    vnl::files::startwalk(kWalkLayout);
    startprogram();
    then();
    std::fflush(stdout);
    std::exit(0);
}

// Runs a start in a child process; returns its exit status (-1 if killed).
int startchild(
    const std::string &dir, const std::function<void()> &then = [] {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        runin(dir, then);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class StartupTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Five records in v (A..E), then C removed: the free list holds C.
        // t holds three 16-byte records.
        ASSERT_EQ(startchild(dir_.file(""),
                             [] {
                                 for (const char *k : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) add(k);
                                 Rec r;
                                 int32_t ptr;
                                 find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Charlie").c_str());
                                 deleteindex(vfile(), ptr, &r, 12, r.key, 20, vindex());
                                 uint8_t t[16];
                                 std::memset(t, 0xFF, sizeof t);
                                 for (int i = 0; i < 3; ++i) create(tfile(), &ptr, t, sizeof t, 0);
                             }),
                  0);
        for (const char *f : {"misc.dat", "t.dat", "v.dat", "v.idx"}) good_[f] = slurp(dir_.file(f));
        ASSERT_EQ(good_["misc.dat"].size(), 28u);
    }

    static std::string padded(const std::string &s) {
        std::string k = s;
        k.resize(20, ' ');
        return k;
    }
    // The handles as opened by startprogram (3 is the first free one after
    // gtest's own, but the order is what counts).
    static int tfile() { return handle("t.dat"); }
    static int vfile() { return handle("v.dat"); }
    static int vindex() { return handle("v.idx"); }
    static int handle(const char *name) {
        for (int fd = 0; fd < 64; ++fd)
            if (const char *n = vnl::files::filename(fd); n && std::strcmp(n, name) == 0) return fd;
        return -1;
    }
    static void add(const char *key) {
        Rec r;
        std::memset(r.key, ' ', sizeof r.key);
        script({{key, DIR_RETURN}});
        int32_t ptr;
        createindex(vfile(), &ptr, &r, sizeof r, 12, r.key, 20, vindex(), 0, 0, DF_RETURN | DF_ESC);
    }
    void patch(const std::string &file, size_t off, int32_t v) {
        Bytes b = slurp(dir_.file(file));
        putle32(b, off, v);
        spit(dir_.file(file), b);
    }
    bool unchanged() {
        for (const auto &[f, b] : good_)
            if (slurp(dir_.file(f)) != b) return false;
        return true;
    }

    TempDir dir_;
    std::map<std::string, Bytes> good_;
};

// Damaged directories stop at start with a message naming the file, and
// nothing is written.
TEST_F(StartupTest, DamagedHeadersStopBeforeAnythingIsWritten) {
    const int32_t rec = sizeof(Rec);
    struct Case {
        const char *what;
        std::function<void(StartupTest &)> damage;
        const char *message;
    };
    const Case cases[] = {
        {"misc.dat all zero bytes", [](StartupTest &t) { spit(t.dir_.file("misc.dat"), Bytes(28, 0)); },
         "Damaged data file misc.dat: the free-record list of t.dat starts at record 0, which is in the record chain"},
        {"misc.dat shorter than its headers while files hold records",
         [](StartupTest &t) {
             spit(t.dir_.file("misc.dat"),
                  Bytes(t.good_["misc.dat"].begin(), t.good_["misc.dat"].begin() + 20));
         },
         "Damaged data file misc.dat: 20 bytes long; the headers of the program's files take 28"},
        {"first record past the end", [&](StartupTest &t) { t.patch("misc.dat", 12 + 4, 10 * rec); },
         "the first record of v.dat is 320, outside the file"},
        {"negative last record", [](StartupTest &t) { t.patch("misc.dat", 8, -7); },
         "the last record of t.dat is -7"},
        {"a first record without a last one", [](StartupTest &t) { t.patch("misc.dat", 8, -1); },
         "the record chain of t.dat has a first record 0 and a last record -1"},
        {"free list starting at the last record", [&](StartupTest &t) { t.patch("misc.dat", 12, 4 * rec); },
         "the free-record list of v.dat starts at record 128, which is in the record chain"},
        {"free list starting at a record in the middle of the chain",
         [&](StartupTest &t) { t.patch("misc.dat", 12, 1 * rec); },
         "the free-record list of v.dat starts at record 32, which is in the record chain"},
        {"first record with a previous one", [&](StartupTest &t) { t.patch("v.dat", 4, 3 * rec); },
         "Damaged data file v.dat: record 0 begins the record chain but has a previous record"},
        {"index not whole pages",
         [](StartupTest &t) { ASSERT_EQ(truncate(t.dir_.file("v.idx").c_str(), 700), 0); },
         "Damaged data file v.idx: 700 bytes long, not a whole number of index pages"},
        {"free page 0 (the root)", [](StartupTest &t) { t.patch("misc.dat", 24, 0); },
         "the free-page list head of v.idx is 0"},
        {"misc.dat missing while files hold records",
         [](StartupTest &t) { fs::remove(t.dir_.file("misc.dat")); },
         "misc.dat is missing while the data files hold records"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[f, b] : good_) spit(dir_.file(f), b);
        c.damage(*this);
        std::map<std::string, Bytes> damaged;
        for (const auto &[f, b] : good_)
            if (fs::exists(dir_.file(f))) damaged[f] = slurp(dir_.file(f));
        EXPECT_EXIT(runin(dir_.file("")), ExitedWithCode(1), ContainsRegex(c.message));
        for (const auto &[f, b] : damaged) EXPECT_EQ(slurp(dir_.file(f)), b) << f << " was written";
        EXPECT_FALSE(fs::exists(dir_.file("misc.dat")) && !damaged.count("misc.dat"))
            << "misc.dat was created";
    }
    for (const auto &[f, b] : good_) spit(dir_.file(f), b);
    EXPECT_EQ(startchild(dir_.file("")), 0) << "the sound directory starts";
    EXPECT_TRUE(unchanged());
}

// Damage the start cannot see (it needs the record size or key length) is
// found at the first access that knows them, before anything is written.
TEST_F(StartupTest, FirstAccessFindsWhatTheStartCannotSee) {
    const int32_t rec = sizeof(Rec);
    struct Case {
        const char *what;
        std::function<void(StartupTest &)> damage;
        std::function<void()> access;
        const char *message;
    };
    auto addzulu = [] { add("Zulu"); };
    auto findecho = [] {
        Rec r;
        int32_t ptr;
        find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Echo").c_str());
    };
    const Case cases[] = {
        {"free record not on a record boundary", [&](StartupTest &t) { t.patch("misc.dat", 12, rec + 2); },
         addzulu, "the header of v.dat names record 34, not a record of the file"},
        {"data file not whole records",
         [&](StartupTest &t) {
             Bytes b = t.good_["v.dat"];
             b.resize(b.size() - 3);
             spit(t.dir_.file("v.dat"), b);
         },
         addzulu, "not a whole number of 32-byte records"},
        {"free list naming a live record the start cannot tell",
         [&](StartupTest &t) {
             // Record B (32) taken out of the chain by hand would show; a
             // free list whose head's previous record no longer leads to it
             // but whose key is still in the index is found at reuse.
             t.patch("misc.dat", 12, 3 * rec);   // D is live
             t.patch("v.dat", 3 * rec + 4, -1);  // and looks like a first record
         },
         addzulu, "its free-record list names record 96, which is in use"},
        {"index swapped with another file's index",
         [](StartupTest &t) {
             // An index page of 4-byte keys: count 1 with order 52 > 20-key order.
             Bytes b(512, 0xFF);
             putle32(b, 0, -1);
             b[510] = 30;
             b[511] = 0;
             spit(t.dir_.file("v.idx"), b);
         },
         addzulu, "Damaged data file v.idx: its pages do not hold 20-byte keys"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[f, b] : good_) spit(dir_.file(f), b);
        c.damage(*this);
        const Bytes dat = slurp(dir_.file("v.dat")), idx = slurp(dir_.file("v.idx"));
        EXPECT_EXIT(runin(dir_.file(""), c.access), ExitedWithCode(1), ContainsRegex(c.message));
        EXPECT_EQ(slurp(dir_.file("v.dat")), dat);
        EXPECT_EQ(slurp(dir_.file("v.idx")), idx);
    }
    // An index entry that names a record carrying another key stops find.
    for (const auto &[f, b] : good_) spit(dir_.file(f), b);
    Bytes idx = slurp(dir_.file("v.idx"));
    const int m = vnl::format::pageorder(20);
    bool patched = false;
    for (int i = 0; i < vnl::format::pagecount(idx.data()); ++i)
        if (std::memcmp(vnl::format::pagekey(idx.data(), m, 20, i), "Echo", 4) == 0) {
            putle32(idx, size_t(vnl::format::pagerecposoffset(m, i)), 0);  // Alpha's record
            patched = true;
        }
    ASSERT_TRUE(patched);
    spit(dir_.file("v.idx"), idx);
    EXPECT_EXIT(runin(dir_.file(""), findecho), ExitedWithCode(1),
                ContainsRegex(
                    "Damaged data file v.idx: the entry of a key names record 0, which carries another key"));
}

// A program that carries its layout walks every file at start: damage the
// header checks and first accesses cannot see stops it before anything is
// written, with a message naming the file and what is wrong. Records: v
// holds A(0) B(32) D(96) E(128) in its chain and C(64) free; t holds three.
TEST_F(StartupTest, WalkAtStartStopsOnDamageAnywhere) {
    const int32_t rec = sizeof(Rec);
    const int m = vnl::format::pageorder(20);
    // Index slot of a key in the root page (the only page of this index).
    auto slot = [m](const Bytes &idx, const char *key) {
        for (int i = 0; i < vnl::format::pagecount(idx.data()); ++i)
            if (std::memcmp(vnl::format::pagekey(idx.data(), m, 20, i), key, std::strlen(key)) == 0) return i;
        return -1;
    };
    auto recpos = [m](int i) { return size_t(vnl::format::pagerecposoffset(m, i)); };
    struct Case {
        const char *what;
        std::function<void(StartupTest &)> damage;
        const char *message;
    };
    const Case cases[] = {
        {"an index entry naming a free record",
         [&](StartupTest &t) {
             Bytes idx = t.good_["v.idx"];
             putle32(idx, recpos(slot(idx, "Delta")), 2 * rec);
             spit(t.dir_.file("v.idx"), idx);
         },
         "Damaged data file v.idx: an entry names 64, not a live record \\(at byte 0\\)"},
        {"an index entry naming a record that carries another key",
         [&](StartupTest &t) {
             Bytes idx = t.good_["v.idx"];
             putle32(idx, recpos(slot(idx, "Alpha")), rec);
             putle32(idx, recpos(slot(idx, "Bravo")), 0);
             spit(t.dir_.file("v.idx"), idx);
         },
         "Damaged data file v.idx: the entry for record 0 has another key than the record"},
        {"index keys out of order",
         [&](StartupTest &t) {
             Bytes idx = t.good_["v.idx"];
             std::memcpy(&idx[size_t(8 * m - 4 + 20 * slot(idx, "Alpha"))], "Zulu", 4);
             spit(t.dir_.file("v.idx"), idx);
         },
         "Damaged data file v.idx: key 1 is out of order"},
        {"a live record missing from the index",
         [](StartupTest &t) {
             Bytes idx = t.good_["v.idx"];
             idx[510] = static_cast<uint8_t>(idx[510] - 1);  // Echo, the last key, dropped
             spit(t.dir_.file("v.idx"), idx);
         },
         "Damaged data file v.dat: the live record is not in the index \\(at byte 128\\)"},
        {"a cycle in the middle of the record chain", [&](StartupTest &t) { t.patch("v.dat", 3 * rec, rec); },
         "Damaged data file v.dat: the record chain comes back to 32 \\(a cycle\\) \\(at byte 96\\)"},
        {"a previous link that disagrees with the chain",
         [&](StartupTest &t) { t.patch("v.dat", rec + 4, 3 * rec); },
         "Damaged data file v.dat: prev is 96, the chain comes from 0"},
        {"a free list that reaches a live record past its head",
         [&](StartupTest &t) { t.patch("v.dat", 2 * rec, 3 * rec); },
         "Damaged data file v.dat: the free-record list reaches 96, a live record"},
        {"a record neither in the chain nor free",
         [](StartupTest &t) {
             Bytes b = t.good_["t.dat"];
             b.resize(b.size() + 16, 0xFF);
             spit(t.dir_.file("t.dat"), b);
         },
         "Damaged data file t.dat: 1 record is neither in the chain nor free \\(at byte 48\\)"},
        {"several problems: the first is named, the rest counted",
         [&](StartupTest &t) {
             t.patch("v.dat", rec + 4, 3 * rec);
             t.patch("v.dat", 4 * rec + 4, 0);
         },
         "prev is 96, the chain comes from 0 \\(at byte 32\\)\\.\n1 more problem was found; vnldata "
         "check lists them all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[f, b] : good_) spit(dir_.file(f), b);
        c.damage(*this);
        std::map<std::string, Bytes> damaged;
        for (const auto &[f, b] : good_) damaged[f] = slurp(dir_.file(f));
        EXPECT_EXIT(runwalked(dir_.file(""), [] { add("Zulu"); }), ExitedWithCode(1),
                    ContainsRegex(c.message));
        for (const auto &[f, b] : damaged) EXPECT_EQ(slurp(dir_.file(f)), b) << f << " was written";
    }
}

// What the walk must let start: a sound directory, one the program has not
// built yet (the start then builds or finishes it), and findings that are
// legal if unusual.
TEST_F(StartupTest, WalkAtStartLetsSoundAndUnbuiltDirectoriesStart) {
    struct Case {
        const char *what;
        std::function<void(const std::string &dir, StartupTest &)> prepare;
    };
    const Case cases[] = {
        {"the sound directory",
         [](const std::string &d, StartupTest &t) {
             for (const auto &[f, b] : t.good_) spit(d + "/" + f, b);
         }},
        {"an empty directory", [](const std::string &, StartupTest &) {}},
        {"a first start cut short",
         [](const std::string &d, StartupTest &) {
             for (const char *f : {"t.dat", "v.dat", "v.idx"}) spit(d + "/" + f, {});
             spit(d + "/misc.dat", Bytes(12, 0xFF));
         }},
        {"misc.dat longer than its areas",
         [](const std::string &d, StartupTest &t) {
             for (const auto &[f, b] : t.good_) spit(d + "/" + f, b);
             Bytes misc = t.good_["misc.dat"];
             misc.resize(misc.size() + 4, 0);
             spit(d + "/misc.dat", misc);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        c.prepare(d.file(""), *this);
        // The session adds a record: the start went on into the program.
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            runwalked(d.file(""), [] { add("Zulu"); });
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        const Bytes idx = slurp(d.file("v.idx"));
        EXPECT_FALSE(std::search(idx.begin(), idx.end(), "Zulu", "Zulu" + 4) == idx.end())
            << "Zulu not added";
    }
}

// After the walk the program knows which records are live: a keyed read that
// lands on a free record and a free list that hands out a live one stop,
// and nothing of the operation is written.
TEST_F(StartupTest, LiveRecordsKnownFromTheWalkGuardKeyedReadsAndReuse) {
    const int32_t rec = sizeof(Rec);
    struct Case {
        const char *what;
        std::function<void()> session;
        const char *message;
    };
    const Case cases[] = {
        {"an indexed record taken out of its chain but not out of the index, then found",
         [] {
             Rec r;
             int32_t ptr;
             find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Delta").c_str());
             vnl_delete(vfile(), ptr, &r, 12);
             find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Delta").c_str());
         },
         "Damaged data file v.idx: the entry of a key names record 96, which is free"},
        {"a free list whose head is a live record in the middle of the chain",
         [rec] {
             const int32_t head = rec / 2;  // t's second record
             Write(miscfile, 0, &head, 4);
             uint8_t t[16];
             std::memset(t, 0xFF, sizeof t);
             int32_t ptr;
             create(tfile(), &ptr, t, sizeof t, 0);
         },
         "Damaged data file t.dat: its free-record list names record 16, which is in use"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[f, b] : good_) spit(dir_.file(f), b);
        EXPECT_EXIT(runwalked(dir_.file(""), c.session), ExitedWithCode(1), ContainsRegex(c.message));
        EXPECT_TRUE(unchanged());
    }
    // A directory built by this very start: its records are known from the
    // first one created.
    TempDir fresh;
    EXPECT_EXIT(runwalked(fresh.file(""),
                          [] {
                              add("Alpha");
                              add("Bravo");
                              Rec r;
                              int32_t ptr;
                              find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Alpha").c_str());
                              vnl_delete(vfile(), ptr, &r, 12);
                              find(vfile(), vindex(), &ptr, &r, sizeof r, 20, padded("Alpha").c_str());
                          }),
                ExitedWithCode(1), ContainsRegex("the entry of a key names record 0, which is free"));
}

TEST_F(StartupTest, FirstStartCutShortIsFinished) {
    for (size_t cut : {0u, 12u, 20u}) {
        SCOPED_TRACE(cut);
        TempDir fresh;
        // The files were created and misc.dat was begun, then the program ended.
        for (const char *f : {"t.dat", "v.dat", "v.idx"}) spit(fresh.file(f), {});
        Bytes misc(cut, 0xFF);
        spit(fresh.file("misc.dat"), misc);
        ASSERT_EQ(startchild(fresh.file("")), 0);
        EXPECT_EQ(slurp(fresh.file("misc.dat")), Bytes(28, 0xFF));
    }
}

// The start keeps what it knows of the record files while it opens
// misc.dat, which it also adds to its list of open files: however many
// files came before (the list grows then), every header is checked against
// the right file.
TEST(StartupFiles, EveryHeaderIsCheckedWhateverTheNumberOfFiles) {
    for (int count : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(count);
        TempDir d;
        EXPECT_EXIT(runfiles(d.file(""), count), ExitedWithCode(0), "") << "the first start builds misc.dat";
        EXPECT_EXIT(runfiles(d.file(""), count), ExitedWithCode(0), "") << "the sound directory starts";
        const Bytes good = slurp(d.file("misc.dat"));
        ASSERT_EQ(good.size(), 12u * static_cast<size_t>(count));
        for (int damaged : {0, count - 1}) {
            Bytes bad = good;
            putle32(bad, 12 * static_cast<size_t>(damaged) + 8, -7);
            spit(d.file("misc.dat"), bad);
            const std::string message = "the last record of f" + std::to_string(damaged) + "\\.dat is -7";
            EXPECT_EXIT(runfiles(d.file(""), count), ExitedWithCode(1), ContainsRegex(message));
            EXPECT_EQ(slurp(d.file("misc.dat")), bad) << "misc.dat was written";
            spit(d.file("misc.dat"), good);
        }
    }
}

TEST_F(StartupTest, FilesThatCannotBeOpenedAreNamedWithTheReason) {
    // A symlink to a missing file is not followed to create it elsewhere.
    TempDir other;
    fs::remove(dir_.file("t.dat"));
    fs::create_symlink(other.file("t.dat"), dir_.file("t.dat"));
    EXPECT_EXIT(runin(dir_.file("")), ExitedWithCode(1),
                ContainsRegex("cannot create t.dat: it is a link to a missing file"));
    EXPECT_FALSE(fs::exists(other.file("t.dat")));
    fs::remove(dir_.file("t.dat"));
    // A symlink to a file elsewhere: never written through (the journal's
    // recovery would refuse it).
    spit(dir_.file("t.dat"), good_["t.dat"]);
    for (const char *f : {"t.dat", "misc.dat"}) {
        SCOPED_TRACE(f);
        const std::string kept = other.file(std::string("kept-") + f);
        fs::rename(dir_.file(f), kept);
        fs::create_symlink(kept, dir_.file(f));
        const Bytes before = slurp(kept);
        EXPECT_EXIT(runin(dir_.file("")), ExitedWithCode(1),
                    ContainsRegex(std::string("cannot open ") + f + ": it is a symbolic link"));
        EXPECT_EQ(slurp(kept), before);
        fs::remove(dir_.file(f));
        fs::rename(kept, dir_.file(f));
    }
    // A directory in place of a file.
    fs::remove(dir_.file("v.idx"));
    fs::create_directory(dir_.file("v.idx"));
    EXPECT_EXIT(runin(dir_.file("")), ExitedWithCode(1), ContainsRegex("cannot open v.idx: is a directory"));
}

// Run as an unprivileged user (root reads and writes every file).
TEST_F(StartupTest, ReadOnlyFileIsNamedWithThePermissionReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const std::string d = dir_.file("");
    ASSERT_EQ(chmod(dir_.file("v.idx").c_str(), 0444), 0);
    for (const char *f : {"t.dat", "v.dat", "v.idx", "misc.dat"})
        ASSERT_EQ(chown(dir_.file(f).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(91);
            runin(d);
        },
        ExitedWithCode(1), ContainsRegex("cannot open v.idx: permission denied"));
}

// Two programs never hold the same data file, however it is reached.
TEST_F(StartupTest, SecondProgramOnTheSameFilesIsRefused) {
    TempDir links;
    const std::string hard = links.file("hard"), soft = links.file("soft");
    fs::create_directory(hard);
    fs::create_directory(soft);
    for (const char *f : {"misc.dat", "t.dat", "v.dat", "v.idx"}) {
        fs::create_hard_link(dir_.file(f), hard + "/" + f);
        fs::create_symlink(dir_.file(f), soft + "/" + f);
    }
    std::string bind;
    TempDir mountpoint;
    if (geteuid() == 0 &&
        mount(dir_.file("").c_str(), mountpoint.file("").c_str(), nullptr, MS_BIND, nullptr) == 0)
        bind = mountpoint.file("");
    // The first program holds the files until it is told to end.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t first = fork();
    if (first == 0) {
        runin(dir_.file(""), [&] {
            char c = 'y';
            if (write(ready[1], &c, 1) != 1) std::_Exit(92);
            if (read(go[0], &c, 1) != 1) std::_Exit(93);
        });
    }
    // A first program that fails to start closes its end: no wait for ever.
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    for (const std::string &d : {dir_.file(""), hard, bind}) {
        if (d.empty()) continue;
        SCOPED_TRACE(d);
        EXPECT_EXIT(runin(d), ExitedWithCode(1), ContainsRegex("is in use by another program"));
    }
    // Files reached through symbolic links are refused whoever holds them.
    EXPECT_EXIT(runin(soft), ExitedWithCode(1), ContainsRegex("cannot open t.dat: it is a symbolic link"));
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int st = 0;
    waitpid(first, &st, 0);
    EXPECT_EQ(startchild(hard), 0) << "the files are free once the first program has ended";
    if (!bind.empty()) umount(bind.c_str());
    if (bind.empty())
        GTEST_SKIP() << "bind mount not tested: needs root and mount (hard links and symlinks were)";
}

}  // namespace
