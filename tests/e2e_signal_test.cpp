// Signals that end a program while it works on its files. signal_workload
// adds and removes keyed and unkeyed records without pause on a real
// pseudo-terminal; the test ends it with SIGTERM, SIGINT or SIGHUP at random
// moments and checks the files after each kill; a second campaign kills it
// with SIGKILL and restarts it before every check.
#include "e2e_datafiles.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vnl::e2e::ChildLink;
using vnl::e2e::DataDir;
using vnl::e2e::RecordFile;

namespace {

// The files of signal_workload.c.
const RecordFile kItem{"item", 40, 0, 8, 20};
const RecordFile kNote{"note", 16, 16, 8, 0};
const RecordFile kShelf{"shelf", 16, 40, 8, 0};
const RecordFile kEntry{"entry", 24, 52, 8, 0};
const ChildLink kShelfEntries{&kShelf, &kEntry, 8, 8};

using ScratchDir = vnl::test::TempDir;

// signal_workload running on the slave side of a pseudo-terminal of 80x25.
class Workload {
  public:
    // reportfd, if given, becomes the program's descriptor 3.
    Workload(const fs::path &dir, unsigned seed, int reportfd = -1) {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (reportfd >= 0 && dup2(reportfd, 3) != 3) _exit(126);
            setenv("TERM", "xterm", 1);
            const std::string arg = std::to_string(seed);
            execl(WORKLOAD_EXE, "signal_workload", arg.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Workload() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Workload(const Workload &) = delete;
    Workload &operator=(const Workload &) = delete;

    bool spawned() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the program shows (and, if `typing`, keeps its keyboard
    // full of RETURNs) for the given time. True once it has shown anything,
    // which it does from its first key wait on.
    bool pump(Clock::duration time, bool typing) {
        const auto until = Clock::now() + time;
        static const std::string returns(512, '\r');
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() < 0) return shown_;
            struct pollfd p {
                master_, static_cast<short>(POLLIN | (typing ? POLLOUT : 0)), 0
            };
            if (poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return shown_;
            if (p.revents & POLLIN) {
                char buf[4096];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    shown_ = true;
                    tail_.append(buf, static_cast<size_t>(n));
                    if (tail_.size() > 2048) tail_.erase(0, tail_.size() - 1024);
                }
            }
            if (typing && (p.revents & POLLOUT)) {
                ssize_t ignored = write(master_, returns.data(), returns.size());
                (void)ignored;
            }
            if (p.revents & (POLLHUP | POLLERR)) return shown_;
        }
    }
    bool waitshown(Clock::duration limit) {
        const auto until = Clock::now() + limit;
        while (!shown_ && Clock::now() < until) pump(5ms, false);
        return shown_;
    }

    // Sends the signal and waits up to `limit` for the program to end; the
    // wait status, or -1 while it still runs.
    int end(int sig, Clock::duration limit) {
        kill(pid_, sig);
        const auto until = Clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                reaped_ = true;
                return status;
            }
            if (Clock::now() >= until) return -1;
            pump(2ms, false);
        }
    }

    // The last of what the program wrote to its terminal.
    const std::string &tail() const { return tail_; }

  private:
    std::string tail_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool shown_ = false;
    bool reaped_ = false;
};

std::string describe(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "wait status " + std::to_string(status);
}

std::string problems(const fs::path &dir) {
    DataDir d(dir);
    d.check(kItem);
    d.check(kNote);
    d.check(kShelf);
    d.check(kEntry);
    d.check(kShelfEntries);
    return d.report();
}

TEST(SignalDuringFileOperations, KillsAtRandomMomentsLeaveTheFilesConsistent) {
    constexpr int kKills = 150;
    constexpr int kKillsPerDirectory = 10;
    constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> runfor(0, 15000);  // microseconds
    int damaged = 0;
    std::string firstdamage;
    size_t records = 0;
    std::unique_ptr<ScratchDir> dir;
    for (int kill = 0; kill < kKills; ++kill) {
        if (!dir || kill % kKillsPerDirectory == 0) dir = std::make_unique<ScratchDir>();
        const int sig = kSignals[static_cast<size_t>(kill) % kSignals.size()];
        SCOPED_TRACE("kill " + std::to_string(kill) + " with " + strsignal(sig));
        Workload w(dir->path(), static_cast<unsigned>(random()));
        ASSERT_TRUE(w.spawned());
        ASSERT_TRUE(w.waitshown(20s)) << "the workload did not start";
        w.pump(std::chrono::microseconds(runfor(random)), true);
        const int status = w.end(sig, 10s);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << describe(status) << "; its terminal showed at the end:\n"
            << w.tail();
        const std::string report = problems(dir->path());
        if (!report.empty()) {
            if (damaged++ == 0) firstdamage = report;
            dir.reset();  // damage would only spread: go on in a fresh directory
            continue;
        }
        records = DataDir(dir->path()).chain(kItem).size();
    }
    EXPECT_EQ(damaged, 0) << damaged << " of " << kKills << " kills left damaged files; the first:\n"
                          << firstdamage;
    // The kills came while the workload was busy with its records.
    EXPECT_GT(records, 20u);
    std::printf("%d kills, %d left damaged files\n", kKills, damaged);
}

TEST(SignalDuringFileOperations, SignalWhileWaitingForAKeyEndsTheProgramAtOnce) {
    // The workload's first operation is createindex, which waits for the key.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        Workload w(dir.path(), 1);
        ASSERT_TRUE(w.spawned());
        ASSERT_TRUE(w.waitshown(20s)) << "the workload did not start";
        w.pump(100ms, false);
        const int status = w.end(sig, 5s);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig) << describe(status);
        EXPECT_EQ(problems(dir.path()), "");
        EXPECT_TRUE(DataDir(dir.path()).chain(kItem).empty());
    }
}

// Runs "signal_workload recover" in dir: the restart after a kill, which
// completes or drops the unit of change the kill interrupted. Its status.
int recover(const fs::path &dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        execl(WORKLOAD_EXE, "signal_workload", "recover", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// The tally records of signal_workload.c: last pass written, live items,
// live notes; live entries and shelves.
std::array<int32_t, 5> tally(const fs::path &dir) {
    std::array<int32_t, 5> t{-1, -1, -1, -1, -1};
    const int fd = open((dir / "misc.dat").c_str(), O_RDONLY);
    if (fd >= 0) {
        if (pread(fd, t.data(), 12, 28) != 12 || pread(fd, t.data() + 3, 8, 64) != 8)
            t = {-1, -1, -1, -1, -1};
        close(fd);
    }
    return t;
}

// The last pass number the workload reported on the pipe (-1: none), and
// whether it came from a key wait of the list editor ("N L").
long lastreport(int fd, bool *inlist) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    const size_t end = all.rfind('\n');
    if (end == std::string::npos) return -1;
    const size_t start = all.rfind('\n', end - 1);
    const std::string line = all.substr(start == std::string::npos ? 0 : start + 1, end);
    *inlist = line.find('L') != std::string::npos;
    return std::stol(line);
}

// SIGKILL, which no handler sees, at random instants of the workload (in a
// file operation, in a commit, in a key wait, in the list editor's appends,
// inserts and deletes). After each kill a restart recovers the directory;
// the integrity walk must find nothing, and the files must hold every unit
// of change the workload saw committed (its reports) with the tallies
// agreeing with the chains (all or nothing). 100 kills by default (ctest
// label slow); VNL_KILLS sets the count.
TEST(SigkillCampaign, EveryKillLeavesTheLastCompletedUnitWhole) {
    const char *env = std::getenv("VNL_KILLS");
    const int kills = env && std::atoi(env) > 0 ? std::atoi(env) : 100;
    constexpr int kKillsPerDirectory = 25;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> runfor(0, 20000);  // microseconds
    int damaged = 0, lost = 0, torn = 0, inlists = 0;
    std::string first;
    long reported = 0;
    std::unique_ptr<ScratchDir> dir;
    for (int kill = 0; kill < kills; ++kill) {
        if (!dir || kill % kKillsPerDirectory == 0) dir = std::make_unique<ScratchDir>();
        SCOPED_TRACE("kill " + std::to_string(kill));
        const std::array<int32_t, 5> before = tally(dir->path());
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        long last = -1;
        bool inlist = false;
        {
            Workload w(dir->path(), static_cast<unsigned>(random()), pipefd[1]);
            close(pipefd[1]);
            ASSERT_TRUE(w.spawned());
            ASSERT_TRUE(w.waitshown(20s)) << "the workload did not start";
            w.pump(std::chrono::microseconds(runfor(random)), true);
            const int status = w.end(SIGKILL, 10s);
            ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << describe(status);
            fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
            last = lastreport(pipefd[0], &inlist);
            close(pipefd[0]);
        }
        ASSERT_EQ(recover(dir->path()), 0);
        const std::string report = problems(dir->path());
        const std::array<int32_t, 5> after = tally(dir->path());
        DataDir d(dir->path());
        std::string fault;
        if (!report.empty()) {
            ++damaged;
            fault = report;
        } else if (last >= 0 && after[0] < last) {
            ++lost;
            fault = "pass " + std::to_string(last) + " was reported committed, the files hold pass " +
                    std::to_string(after[0]);
        } else if (last < 0 && after[0] < before[0]) {
            ++lost;
            fault = "the tally went back from pass " + std::to_string(before[0]);
        } else if (after[0] > 0 && (static_cast<size_t>(after[1]) != d.chain(kItem).size() ||
                                    static_cast<size_t>(after[2]) != d.chain(kNote).size() ||
                                    static_cast<size_t>(after[3]) != d.chain(kEntry).size() ||
                                    static_cast<size_t>(after[4]) != d.chain(kShelf).size())) {
            ++torn;
            fault = "the tallies name " + std::to_string(after[1]) + " items, " + std::to_string(after[2]) +
                    " notes, " + std::to_string(after[3]) + " entries and " + std::to_string(after[4]) +
                    " shelves; the chains differ";
        }
        if (!fault.empty()) {
            if (first.empty()) first = "kill " + std::to_string(kill) + ": " + fault;
            dir.reset();
            continue;
        }
        reported += last >= 0 ? 1 : 0;
        inlists += inlist ? 1 : 0;
    }
    EXPECT_EQ(damaged, 0) << first;
    EXPECT_EQ(lost, 0) << first;
    EXPECT_EQ(torn, 0) << first;
    EXPECT_GT(reported, kills / 2) << "most kills should come after a committed unit";
    EXPECT_GT(inlists, kills / 10)
        << "kills should land in list editor sessions too (their last report came from its key waits)";
    std::printf(
        "%d SIGKILLs (%d after a key wait of the list editor): %d damaged, %d lost a committed unit, %d torn units\n",
        kills, inlists, damaged, lost, torn);
}

}  // namespace
