// A file cut short by another process while the program has it mapped (its
// units of change taken over by vnl_commit): the next read or store through
// the mapping ends the program with "Read Error" and status 1, never with a
// signal, and the files keep what the units committed before. Every other
// SIGBUS ends the program as before. Each case runs in a child process whose
// standard output the test reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "files_pager.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;

namespace {

// How a child ended: its exit status, or minus the signal that killed it.
struct Ending {
    int status;
    std::string out;
};

Ending inchild(const std::function<void()> &body) {
    std::fflush(stdout);
    std::fflush(stderr);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {-1000, "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[1]);
        body();
        std::fputs("(the body came back)\n", stdout);
        std::fflush(stdout);
        _exit(0);
    }
    close(pipefd[1]);
    Ending e{-1000, ""};
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) e.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
        e.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
    return e;
}

// Cuts the file to nothing through a descriptor of its own, as another
// process would.
void cut(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ftruncate(fd, 0) != 0) _exit(90);
    ::close(fd);
}

constexpr int KEYLEN = 20;
struct Rec {
    int32_t next = -1, prev = -1;
    char key[KEYLEN];
    int32_t data = 0;
};
constexpr int KEYS = 60;  // several index pages, r.dat over four blocks

std::string keyof(int i) {
    std::string k = "key" + std::to_string(100 + i);
    k.resize(KEYLEN, ' ');
    return k;
}

// r.dat and r.idx with KEYS records, each added by a unit of its own.
class MappedFiles : public ::testing::Test {
  protected:
    Store s{{16}};
    int dat = s.open("r.dat");
    int idx = s.open("r.idx");
    const std::vector<std::string> names{"misc.dat", "r.dat", "r.idx"};

    void SetUp() override {
        for (int i = 0; i < KEYS; ++i) add(i);
    }
    void add(int i) {
        Rec r;
        r.data = i;
        script({{keyof(i), DIR_RETURN}});
        int32_t ptr = -1;
        createindex(dat, &ptr, &r, sizeof r, 0, r.key, KEYLEN, idx, 0, 0, DF_RETURN | DF_ESC);
        if (ptr < 0) _exit(91);
    }
    int32_t lookup(int i) {
        Rec r;
        int32_t ptr = -1;
        find(dat, idx, &ptr, &r, sizeof r, KEYLEN, keyof(i).data());
        return ptr;
    }
    // The program takes its units over; the files are mapped as they are
    // first read.
    void takeunits() {
        vnl_commit();
        if (lookup(0) != 0 || lookup(KEYS - 1) < 0) _exit(92);
    }
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> m;
        for (const std::string &n : names) m[n] = s.bytes(n);
        return m;
    }
};

TEST_F(MappedFiles, AReadOfACutFileIsAReadErrorAndTheUnitIsDropped) {
    const struct {
        const char *what;
        const char *file;
        std::function<void()> read;
    } cases[] = {
        {"a record the pager copies out", "r.dat",
         [this] {
             Rec r;
             Read(dat, 2 * static_cast<int>(sizeof r), &r, sizeof r);
         }},
        {"index pages searched where they lie", "r.idx", [this] { lookup(3); }},
    };
    const Bytes journal = s.bytes("misc.jnl");
    ASSERT_FALSE(journal.empty()) << "the last unit's entry is in the journal";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, Bytes> before = files();
        const Ending e = inchild([&] {
            takeunits();
            add(KEYS);  // a change of the unit in progress
            cut(s.file(c.file));
            c.read();
        });
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, "Read Error\n");
        for (const std::string &n : names) {
            if (n == c.file)
                EXPECT_TRUE(s.bytes(n).empty()) << n << " stays as it was cut";
            else
                EXPECT_EQ(s.bytes(n), before.at(n)) << n << ": nothing of the unit reached it";
        }
        EXPECT_TRUE(s.bytes("misc.jnl").empty()) << "the entry, applied long ago, is retired";
        spit(s.file(c.file), before.at(c.file));
        spit(s.file("misc.jnl"), journal);
    }
}

// A unit is committed (record 4 changed), then the next one's commit stores
// into the mapping of a file cut since: a cut data file fails in the middle
// of the data writes, the entry stays whole and the next start finishes the
// unit; a cut journal fails while the entry is written, the files stay as
// the first unit left them. The entry's ranges past the end of the cut file
// are then refused by the next start: nothing is written into a hole.
TEST_F(MappedFiles, AStoreOfACommitIntoACutFileIsAReadErrorTheNextStartCompletesOrDrops) {
    constexpr int SIZE = sizeof(Rec), at = 5 * SIZE;  // record 5, its key changed
    constexpr int data4 = 4 * SIZE + offsetof(Rec, data);
    const std::string changed = "changed key         ";
    const struct {
        const char *what;
        const char *file;
        bool finished;  // the entry is kept for the next start
    } cases[] = {
        {"a data file cut: the entry finishes the unit", "r.dat", true},
        {"the journal cut: the unit is lost", "misc.jnl", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes journal = s.bytes("misc.jnl");
        ASSERT_GE(journal.size(), 128u) << "the entry to come (83 bytes) fits in the journal's length";
        const std::map<std::string, Bytes> before = files();
        const Ending e = inchild([&] {
            takeunits();
            Rec r;
            Read(dat, 4 * SIZE, &r, SIZE);
            r.data = 400;
            Write(dat, 4 * SIZE, &r, SIZE);
            vnl_commit();
            Read(dat, at, &r, SIZE);
            std::memcpy(r.key, changed.data(), KEYLEN);
            Write(dat, at, &r, SIZE);
            cut(s.file(c.file));
            vnl_commit();
        });
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, "Read Error\n");
        EXPECT_EQ(s.bytes("r.idx"), before.at("r.idx"));
        EXPECT_EQ(s.bytes("misc.dat"), before.at("misc.dat"));
        EXPECT_EQ(s.bytes("misc.jnl").empty(), !c.finished) << "the entry kept for the next start";
        const Bytes cutdat = s.bytes("r.dat"), kept = s.bytes("misc.jnl");
        const Ending next = inchild([&] {
            vnl::files::pager::recover(s.directory().c_str());
            std::exit(0);
        });
        if (c.finished) {
            // The unit's ranges lie past the end of the cut file: the next
            // start will not write them into a hole, and says so.
            EXPECT_EQ(next.status, 1);
            EXPECT_NE(next.out.find("its entry writes r.dat at " + std::to_string(at)), std::string::npos)
                << next.out;
            EXPECT_EQ(s.bytes("r.dat"), cutdat);
            EXPECT_EQ(s.bytes("misc.jnl"), kept);
        } else {
            Bytes expected = before.at("r.dat");
            putle32(expected, data4, 400);
            EXPECT_EQ(next.status, 0) << next.out;
            EXPECT_EQ(s.bytes("r.dat"), expected);
            EXPECT_TRUE(s.bytes("misc.jnl").empty());
        }
        spit(s.file("r.dat"), before.at("r.dat"));
        spit(s.file("misc.jnl"), journal);
    }
}

// A SIGBUS that is not a fault on the pager's mappings ends the program by
// the signal, as it did before the files were mapped.
TEST_F(MappedFiles, OtherBusErrorsStillEndTheProgramBySignal) {
    const struct {
        const char *what;
        std::function<void()> raise;
    } cases[] = {
        {"sent by another process", [] { kill(getpid(), SIGBUS); }},
        {"a fault on a mapping of the program's own",
         [this] {
             const int fd = ::open(s.file("own").c_str(), O_RDWR | O_CREAT, 0666);
             if (fd < 0 || ftruncate(fd, 8192) != 0) _exit(93);
             auto *m = static_cast<volatile uint8_t *>(
                 mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
             if (m == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(94);
             const uint8_t byte = m[4096];
             std::printf("read %d\n", byte);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Ending e = inchild([&] {
            signal(SIGBUS, SIG_DFL);
            takeunits();
            c.raise();
        });
        EXPECT_EQ(e.status, -SIGBUS) << e.out;
        EXPECT_EQ(e.out, "");
    }
}

}  // namespace
