// Fatal stops: failed transfers, files that cannot be created, and damaged
// indexes. Each case runs in a child process; its standard output is sent
// to standard error so the exact message can be matched with the status.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files_btree.h"
#include "files_internal.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;
using ::testing::ContainsRegex;
using ::testing::Eq;
using ::testing::ExitedWithCode;

#define EXPECT_STOPS(statement, output) \
    EXPECT_EXIT(                        \
        {                               \
            std::fflush(stdout);        \
            dup2(2, 1);                 \
            statement;                  \
        },                              \
        ExitedWithCode(1), output)

namespace {

std::string assertion(const std::string &expr) {
    std::string quoted;
    for (char c : expr) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) quoted += '\\';
        quoted += c;
    }
    return "^Assertion failure: '" + quoted + "' on line [0-9]+ in file '[^']*files_btree\\.cpp'\n$";
}

// Lets files grow to `bytes` only; a transfer beyond is cut short.
void limitfiles(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &lim);
}

struct Rec {
    int32_t next = -1, prev = -1;
    char key[20];
    int32_t data = 0;
};

class FailureTest : public ::testing::Test {
  protected:
    Store s{{16}};
    int dat = s.open("r.dat");
    int idx = s.open("r.idx");
    Rec r;

    int32_t add(const std::string &key) {
        r = Rec();
        int32_t ptr;
        script({{key, DIR_RETURN}});
        createindex(dat, &ptr, &r, sizeof r, 0, r.key, 20, idx, 0, 0, DF_RETURN | DF_ESC);
        return ptr;
    }
    // Root [key09] over leaves [key00-key08] at 512 and [key10-key18] at 1024.
    void nineteen() {
        for (int i = 0; i < 19; ++i) add("key" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    }
    void findkey(const std::string &key) {
        std::string k = key;
        k.resize(20, ' ');
        int32_t ptr;
        find(dat, idx, &ptr, &r, sizeof r, 20, k.data());
    }
    void patchidx(size_t off, const Bytes &bytes) {
        Bytes b = s.bytes("r.idx");
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(off));
        spit(s.file("r.idx"), b);
    }
};

TEST_F(FailureTest, ShortOrMisplacedTransfersStopTheProgram) {
    r = Rec();
    int32_t ptr;
    create(dat, &ptr, &r, sizeof r, 0);
    const int size = sizeof r;
    char buf[64];
    EXPECT_STOPS(Read(dat, size, buf, size), Eq("Read Error\n")) << "at the end";
    EXPECT_STOPS(Read(dat, 5 * size, buf, size), Eq("Read Error\n")) << "past the end";
    EXPECT_STOPS(Read(dat, size / 2, buf, size), ContainsRegex("is not on a record boundary"))
        << "off a boundary";
    EXPECT_STOPS(Read(dat, -1, buf, size), Eq("Read Error\n")) << "position -1";
    EXPECT_STOPS(Write(dat, -1, buf, size), Eq("Write Error\n")) << "position -1";
    // Files may grow to 100 bytes only: the write is cut short.
    EXPECT_STOPS(limitfiles(3 * size - 4); Write(dat, 2 * size, buf, size), Eq("Write Error\n"));
    EXPECT_STOPS(limitfiles(40); mblank4(); mblank4(), Eq("Error writing to file misc.dat\n"));
    const std::string name = s.file("missing/dir.dat");
    EXPECT_STOPS(opencreate(name.c_str()), Eq("Can't create file " + name + ".\n"));
}

TEST_F(FailureTest, DeleteAtPositionMinusOneWritesNothing) {
    add("Alien");
    add("Brazil");
    add("Casablanca");
    findkey("Brazil");  // the buffer holds Brazil with both neighbour links
    const Bytes dat0 = s.bytes("r.dat"), idx0 = s.bytes("r.idx"), misc0 = s.bytes("misc.dat");
    EXPECT_STOPS(deleteindex(dat, -1, &r, 0, r.key, 20, idx), Eq("Write Error\n"));
    EXPECT_STOPS(vnl_delete(dat, -1, &r, 0), Eq("Write Error\n"));
    EXPECT_EQ(s.bytes("r.dat"), dat0);
    EXPECT_EQ(s.bytes("r.idx"), idx0);
    EXPECT_EQ(s.bytes("misc.dat"), misc0);
}

// The stop discards the unit: the record freed before the index removal
// failed stays live (before the journal, the stop left it freed but indexed).
TEST_F(FailureTest, RemovingAnAbsentKeyStopsAndDiscardsTheUnit) {
    nineteen();
    const int32_t pos = add("Zulu");
    findkey("Zulu");
    const Bytes dat0 = s.bytes("r.dat"), idx0 = s.bytes("r.idx"), misc0 = s.bytes("misc.dat");
    std::memcpy(r.key, "Yankee", 6);
    EXPECT_STOPS(deleteindex(dat, pos, &r, 0, r.key, 20, idx), ContainsRegex(assertion("t >= 0")));
    EXPECT_NE(s.header(0, 0), pos);
    EXPECT_EQ(s.bytes("r.dat"), dat0);
    EXPECT_EQ(s.bytes("r.idx"), idx0);
    EXPECT_EQ(s.bytes("misc.dat"), misc0);
}

// A disk that fills up during a commit: the journal entry cannot be
// written (the directory's name is covered, in the child alone, by a full
// memory file system, where the journal is created; the data files stay
// open below), the program says so and ends with status 1, and the files
// stay as the last completed unit left them.
TEST_F(FailureTest, DiskFullDuringACommitKeepsTheLastUnit) {
    if (!canmountsmall()) GTEST_SKIP() << "needs root and mount namespaces for a full file system";
    add("Alien");
    const Bytes dat0 = s.bytes("r.dat"), idx0 = s.bytes("r.idx"), misc0 = s.bytes("misc.dat");
    TempDir other;
    EXPECT_STOPS(
        {
            // A commit in another directory, so that the next one opens this
            // directory's journal again and finds the disk full.
            const int fd = opencreate(other.file("o.dat").c_str());
            Write(fd, 0, "1234", 4);
            if (!mountsmall(s.directory(), 4096)) std::exit(9);
            spit(s.file("filler"), Bytes(64 * 1024, 'x'));
            add("Brazil");
        },
        Eq("Write Error\nThe disk is full: the changes since the last key were not saved.\n"));
    EXPECT_EQ(s.bytes("r.dat"), dat0);
    EXPECT_EQ(s.bytes("r.idx"), idx0);
    EXPECT_EQ(s.bytes("misc.dat"), misc0);
}

// Free space in proportion to the data: a program adding forty records to
// a fresh directory, a unit for each, runs on a file system of 64 KiB (the
// files take a few pages each; a growth by megabytes ends at the first
// commit with the disk full).
TEST(FreeSpace, AFewRecordsNeedOnlyAFewKilobytes) {
    if (!canmountsmall()) GTEST_SKIP() << "needs root and mount namespaces for a small file system";
    const TempDir dir;
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            if (!mountsmall(dir.file(""), 64 * 1024)) std::exit(9);
            miscfile = ::open(dir.file("misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
            mblank3();
            const int fd = opencreate(dir.file("t.dat").c_str());
            vnl_commit();
            for (int i = 0; i < 40; ++i) {
                uint8_t record[64];
                std::memset(record, 0xFF, sizeof record);
                record[8] = static_cast<uint8_t>(i);
                int32_t pos = -1;
                create(fd, &pos, record, sizeof record, 0);
                vnl_commit();
            }
            std::exit(vnl::files::filelength(fd) == 40 * 64 ? 0 : 8);
        },
        ExitedWithCode(0), "");
}

TEST_F(FailureTest, TruncatedIndexIsAReadError) {
    nineteen();
    for (size_t length : {1024u, 700u}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(truncate(s.file("r.idx").c_str(), static_cast<off_t>(length)), 0);
        EXPECT_STOPS(findkey("key15"), Eq("Read Error\n"));
    }
}

TEST_F(FailureTest, DamagedPagesStopWithAConsistencyDiagnostic) {
    nineteen();
    const Bytes good = s.bytes("r.idx"), gooddat = s.bytes("r.dat"), goodmisc = s.bytes("misc.dat");
    const std::string badcount = assertion("count >= 0 && count < m");
    const std::string badchild = assertion("t == -1 || (t > 0 && t % PAGESIZE == 0)");
    struct Case {
        const char *what;
        size_t off;
        Bytes bytes;
        std::string diagnostic;
    };
    const Case cases[] = {
        {"root count 19 (order 19)", 510, {19, 0}, badcount},
        {"negative leaf count", 1024 + 510, {0xFF, 0xFF}, badcount},
        {"child pointing back to the root", 4, {0, 0, 0, 0}, badchild},
        {"child not on a page boundary", 4, {0, 3, 0, 0}, badchild},
        {"leaf with one page child", 1024, {0, 2, 0, 0}, assertion("leaf == (t == -1)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The removal case frees a record before it meets the damage.
        spit(s.file("r.idx"), good);
        spit(s.file("r.dat"), gooddat);
        spit(s.file("misc.dat"), goodmisc);
        patchidx(c.off, c.bytes);
        EXPECT_STOPS(findkey("key155"), ContainsRegex(c.diagnostic)) << "lookup";
        EXPECT_STOPS(add("key155"), ContainsRegex(c.diagnostic)) << "insertion";
        EXPECT_STOPS(
            {
                findkey("key00");
                deleteindex(dat, 0, &r, 0, "key16               ", 20, idx);
            },
            ContainsRegex(c.diagnostic))
            << "removal";
    }
}

TEST_F(FailureTest, PageCycleBelowTheRootEndsInsteadOfLooping) {
    nineteen();
    // Make the leaf at 512 an internal page whose children are all itself.
    Bytes self;
    for (int i = 0; i < 19; ++i) self.insert(self.end(), {0, 2, 0, 0});
    patchidx(512, self);
    const std::string depth = assertion("n < MAXKEY");
    EXPECT_STOPS(findkey("key035"), ContainsRegex(depth));
    EXPECT_STOPS(add("key035"), ContainsRegex(depth));
    EXPECT_STOPS(deleteindex(dat, 0, &r, 0, "key035              ", 20, idx), ContainsRegex(depth));
}

TEST_F(FailureTest, FreePageListPointingAtTheRootIsRefused) {
    for (int i = 0; i < 18; ++i) add("key" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    Bytes misc = s.bytes("misc.dat");
    putle32(misc, 12, 0);
    spit(s.file("misc.dat"), misc);
    EXPECT_STOPS(add("key99"), ContainsRegex(assertion("freepage > 0 && freepage % PAGESIZE == 0")));
}

}  // namespace
