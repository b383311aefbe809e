// A journal is outside input: entries with a right checksum that name paths
// outside the directory, unknown files, offsets past the files or a huge
// growth, a sparse journal of a terabyte, and a journal or data file that is
// a link, a device, a FIFO or a directory. Each is refused by the start's
// recovery with the file named and status 1, and nothing is written, inside
// the directory or outside it. Beside them: a whole entry that fits is still
// applied, and a program refuses at start a directory or journal it cannot
// write. Each recovery runs in a child process.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "files_journal.h"
#include "files_pager.h"
#include "files_test_support.h"

using namespace filestest;
namespace fs = std::filesystem;
namespace journal = vnl::files::journal;
namespace pager = vnl::files::pager;

namespace {

struct Ending {
    int status;  // exit status, or -signal
    std::string out;
};

Ending inchild(const std::function<void()> &body) {
    std::fflush(stdout);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {-1000, "no pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[1]);
        body();
        std::fflush(stdout);
        std::_Exit(0);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), out};
}

struct Change {
    uint16_t file;
    uint32_t offset;
    std::string bytes;
};

// An entry as a program writes it, checksum and all.
Bytes entry(const std::vector<std::string> &names, const std::vector<Change> &changes) {
    size_t namebytes = 0, rangebytes = 0;
    for (const std::string &n : names) namebytes += n.size();
    for (const Change &c : changes) rangebytes += c.bytes.size();
    Bytes e(journal::Encoder::length(namebytes, names.size(), rangebytes, changes.size()));
    journal::Encoder enc(e.data(), e.size(), 9, static_cast<uint32_t>(names.size()));
    for (const std::string &n : names) enc.name(n);
    for (const Change &c : changes)
        enc.range(c.file, c.offset, reinterpret_cast<const uint8_t *>(c.bytes.data()),
                  static_cast<uint32_t>(c.bytes.size()));
    enc.finish();
    return e;
}

// Every file under `root`, with its bytes (a link as its target's name).
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            all[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file() && e.file_size() > (1u << 20))
            all[name] = "(" + std::to_string(e.file_size()) + " bytes)";
        else if (e.is_regular_file()) {
            const Bytes b = slurp(e.path().string());
            all[name] = std::string(b.begin(), b.end());
        } else
            all[name] = e.is_directory() ? "(dir)" : "(special)";
    }
    return all;
}

class Journal : public ::testing::Test {
  protected:
    // root/data is the data directory; root/outside holds what an attack
    // aims at beside it.
    TempDir root;
    std::string data = root.file("data"), outside = root.file("outside");
    void SetUp() override {
        fs::create_directory(data);
        fs::create_directory(outside);
        spit(data + "/misc.dat", Bytes(28, 0xFF));
        spit(data + "/t.dat", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        spit(outside + "/x", Bytes{'k', 'e', 'e', 'p'});
    }
};

TEST_F(Journal, EachAttackIsRefusedAtStartNamingTheFileAndNothingIsWritten) {
    const std::string absolute = outside + "/x";
    const struct Case {
        const char *what;
        std::function<void(const std::string &data, const std::string &outside)> make;
        const char *named;  // what the message names
    } cases[] = {
        {"a name going up out of the directory",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"../outside/x"}, {{0, 0, "EVIL"}}));
         },
         "\"../outside/x\""},
        {"an absolute path",
         [&](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({absolute}, {{0, 0, "EVIL"}}));
         },
         "outside/x\""},
        {"a name that is no data file",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"layout.txt"}, {{0, 0, "EVIL"}}));
         },
         "\"layout.txt\""},
        {"a name carrying a terminal's control sequence",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"\x1b[2Jx.dat"}, {{0, 0, "EVIL"}}));
         },
         "\"\\x1B[2Jx.dat\""},
        {"the journal itself",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"misc.jnl"}, {{0, 0, "EVIL"}}));
         },
         "\"misc.jnl\""},
        {"an offset past the file's end",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"t.dat"}, {{0, 4096, "EVIL"}}));
         },
         "t.dat at 4096, past the 10 bytes"},
        {"a huge growth of misc.dat",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"misc.dat"}, {{0, 0, "ok"}, {0, 2000000000u, "EVIL"}}));
         },
         "misc.dat at 2000000000"},
        {"a change crossing a block",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"t.dat"}, {{0, 510, "EVIL"}}));
         },
         "t.dat"},
        {"a change for a file the entry does not name",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"t.dat"}, {{1, 0, "EVIL"}}));
         },
         "does not name"},
        {"a sparse journal of a terabyte",
         [](auto &d, auto &) {
             spit(d + "/misc.jnl", entry({"t.dat"}, {{0, 0, "EVIL"}}));
             if (truncate((d + "/misc.jnl").c_str(), off_t{1} << 40) != 0) FAIL() << "no sparse file";
         },
         "1099511627776 bytes long"},
        {"the journal a link to a file outside",
         [&](auto &d, auto &) { fs::create_symlink(absolute, d + "/misc.jnl"); },
         "misc.jnl is a symbolic link"},
        {"the journal /dev/null", [](auto &d, auto &) { fs::create_symlink("/dev/null", d + "/misc.jnl"); },
         "misc.jnl is a symbolic link"},
        {"the journal a device",
         [](auto &d, auto &) {
             if (mknod((d + "/misc.jnl").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 GTEST_SKIP() << "mknod needs root";
         },
         "misc.jnl is not a regular file"},
        {"the journal a FIFO", [](auto &d, auto &) { mkfifo((d + "/misc.jnl").c_str(), 0666); },
         "misc.jnl is not a regular file"},
        {"the journal a directory", [](auto &d, auto &) { fs::create_directory(d + "/misc.jnl"); },
         "misc.jnl is a directory"},
        {"a data file a link to a file outside",
         [&](auto &d, auto &) {
             fs::create_symlink(absolute, d + "/v.dat");
             spit(d + "/misc.jnl", entry({"v.dat"}, {{0, 0, "EVIL"}}));
         },
         "v.dat, which is a symbolic link"},
        {"a data file a link to a missing file outside",
         [](auto &d, auto &o) {
             fs::create_symlink(o + "/new", d + "/v.dat");
             spit(d + "/misc.jnl", entry({"v.dat"}, {{0, 0, "EVIL"}}));
         },
         "v.dat, which is a symbolic link"},
        {"a data file a FIFO",
         [](auto &d, auto &) {
             mkfifo((d + "/v.dat").c_str(), 0666);
             spit(d + "/misc.jnl", entry({"v.dat"}, {{0, 0, "EVIL"}}));
         },
         "v.dat, which is not a regular file"},
        {"a data file a directory",
         [](auto &d, auto &) {
             fs::create_directory(d + "/v.dat");
             spit(d + "/misc.jnl", entry({"v.dat"}, {{0, 0, "EVIL"}}));
         },
         "v.dat, which is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.make(data, outside);
        if (IsSkipped()) return;
        const auto before = tree(root.file(""));
        const Ending e = inchild([&] { pager::recover(data.c_str()); });
        EXPECT_EQ(e.status, 1) << e.out;
        EXPECT_NE(e.out.find("The journal " + data + "/misc.jnl is refused"), std::string::npos) << e.out;
        EXPECT_NE(e.out.find(c.named), std::string::npos) << e.out;
        EXPECT_EQ(e.out.find('\x1b'), std::string::npos) << "a control byte from the journal was printed";
        EXPECT_EQ(tree(root.file("")), before) << "something was written";
        fs::remove_all(data);
        fs::remove_all(outside);
    }
}

// The same entry checks let through what a program writes: a change inside
// the file, and one that grows it by exactly the bytes the entry holds.
TEST_F(Journal, AnEntryThatFitsTheFilesIsApplied) {
    const struct {
        const char *what;
        std::vector<Change> changes;
        const char *want;
    } cases[] = {
        {"inside the file", {{0, 4, "ABCD"}}, "0123ABCD89"},
        {"growing it from its end", {{0, 8, "ABCD"}}, "01234567ABCD"},
        {"growing it over a block, contiguous", {{0, 10, std::string(502, 'x')}, {0, 512, "yz"}}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        spit(data + "/t.dat", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        spit(data + "/misc.jnl", entry({"t.dat"}, c.changes));
        const Ending e = inchild([&] { pager::recover(data.c_str()); });
        EXPECT_EQ(e.status, 0) << e.out;
        const Bytes got = slurp(data + "/t.dat");
        const std::string want = c.want ? c.want : "0123456789" + std::string(502, 'x') + "yz";
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
        EXPECT_TRUE(slurp(data + "/misc.jnl").empty()) << "the applied entry is retired";
    }
}

// Rule R3 in every mode: recovery syncs each file it wrote before it
// truncates the journal (without VNL_SYNC=full too: the entry is gone after
// the truncation, so the files must hold its bytes by then).
TEST_F(Journal, RecoverySyncsWhatItWroteBeforeRetiringTheEntry) {
    spit(data + "/v.dat", Bytes(600, 'v'));
    spit(data + "/misc.jnl", entry({"t.dat", "v.dat"}, {{0, 4, "ABCD"}, {1, 512, "WXYZ"}}));
    const Ending e = inchild([&] {
        unsetenv("VNL_SYNC");
        static std::string *log = new std::string;
        pager::physicalhook = [](const pager::Physical &p) {
            char link[64], target[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", p.fd);
            const ssize_t n = readlink(link, target, sizeof target - 1);
            const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
            const std::string name = path.substr(path.rfind('/') + 1);
            *log += (p.count < 0 ? "sync " : p.count == 0 && !p.iov ? "truncate " : "write ") + name + "\n";
        };
        pager::recover(data.c_str());
        std::fputs(log->c_str(), stdout);
    });
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.out, "write t.dat\nwrite v.dat\nsync t.dat\nsync v.dat\ntruncate misc.jnl\n");
    const Bytes v = slurp(data + "/v.dat");
    EXPECT_EQ(std::string(v.begin() + 512, v.begin() + 516), "WXYZ");
}

// A unit that changes files of two directories (tests do; a program's files
// share one) gives each directory its own entry, naming only its own file.
TEST_F(Journal, AUnitOverTwoDirectoriesJournalsEachInItsOwn) {
    const std::string other = root.file("other");
    fs::create_directory(other);
    spit(other + "/u.dat", Bytes(16, 'u'));
    const Ending e = inchild([&] {
        const int a = opencreate((data + "/t.dat").c_str()), b = opencreate((other + "/u.dat").c_str());
        vnl_commit();
        Write(a, 0, "AAAA", 4);
        Write(b, 0, "BBBB", 4);
        vnl_commit();
        // The entries as they stand before the exit retires them.
        for (const std::string &d : {data, other}) {
            const int fd = ::open((d + "/misc.jnl").c_str(), O_RDONLY);
            struct stat st {};
            fstat(fd, &st);
            const journal::Parsed p = journal::parse(fd, static_cast<uint64_t>(st.st_size));
            std::printf("%d", static_cast<int>(p.found));
            for (const std::string &n : p.entry.names) std::printf(" %s", n.c_str());
            std::printf("\n");
        }
    });
    EXPECT_EQ(e.status, 0) << e.out;
    const std::string whole = std::to_string(static_cast<int>(journal::Found::whole));
    EXPECT_EQ(e.out, whole + " t.dat\n" + whole + " u.dat\n");
    EXPECT_EQ(slurp(data + "/t.dat")[0], 'A');
    EXPECT_EQ(slurp(other + "/u.dat")[0], 'B');
}

// A program refuses at start, naming it, a directory it cannot create a
// file in and a journal it cannot open for writing; run as an unprivileged
// user (root writes everything).
TEST_F(Journal, AProgramThatCannotWriteItsDirectoryOrJournalRefusesAtStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(chmod(root.file("").c_str(), 0755), 0);
    const struct {
        const char *what;
        mode_t dirmode, journalmode;  // 0: no journal
        std::string named;
    } cases[] = {
        {"a read-only directory", 0555, 0, "Cannot write the data directory " + data + ": permission denied"},
        {"a read-only directory with its journal", 0555, 0644,
         "Cannot write the data directory " + data + ": permission denied"},
        {"an unwritable journal", 0755, 0444,
         "Cannot write the journal " + data + "/misc.jnl: permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data + "/misc.jnl");
        if (c.journalmode) spit(data + "/misc.jnl", {});
        for (const auto &f : fs::directory_iterator(data)) {
            ASSERT_EQ(chown(f.path().c_str(), 65534, 65534), 0);
            if (f.path().filename() == "misc.jnl") {
                ASSERT_EQ(chmod(f.path().c_str(), c.journalmode), 0);
            }
        }
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(data.c_str(), c.dirmode), 0);
        const auto before = tree(data);
        const Ending e = inchild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(91);
            pager::checkwritable(data.c_str());
        });
        EXPECT_EQ(e.status, 1) << e.out;
        EXPECT_NE(e.out.find(c.named), std::string::npos) << e.out;
        EXPECT_EQ(tree(data), before);
        ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    }
    // Writable: the start goes on.
    EXPECT_EQ(inchild([&] { pager::checkwritable(data.c_str()); }).status, 0);
}

}  // namespace
