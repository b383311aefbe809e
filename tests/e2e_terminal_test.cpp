// The rental program on a pseudo-terminal: terminals it cannot use are
// refused before any data file is touched, and every signal that ends it
// leaves the terminal's modes as they were before it started.
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// rental on the slave side of an 80x25 pseudo-terminal, in `dir`.
class OnPty {
  public:
    // `setup` runs in the child before the program starts (redirections,
    // environment).
    OnPty(
        const fs::path &dir, const std::function<void()> &setup = [] {}) {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        // The modes are read before the program starts, so that they are
        // the terminal's own and never the program's.
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
        tcgetattr(master_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (login_tty(slave) != 0) _exit(125);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm", 1);
            setup();
            execl(RENTAL_EXE, "rental", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~OnPty() {
        if (pid_ > 0 && status_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    OnPty(const OnPty &) = delete;
    OnPty &operator=(const OnPty &) = delete;

    // Reads the output until `text` shows or the time is up.
    bool waitfor(const std::string &text, std::chrono::milliseconds limit = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            drain();
            if (output_.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits for the program to end; its exit status, or -signal.
    int wait(std::chrono::milliseconds limit = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            drain();
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                drain();
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1000;  // still running
    }
    bool running() {
        int st = 0;
        return waitpid(pid_, &st, WNOHANG) == 0;
    }
    void signal(int sig) { kill(pid_, sig); }
    // True when the terminal's modes are what they were before the start.
    bool modesrestored() {
        struct termios now {};
        if (tcgetattr(master_, &now) != 0) return false;
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_lflag == before_.c_lflag && std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) == 0;
    }
    const std::string &output() const { return output_; }

  private:
    void drain() {
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
    }
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -2;
    struct termios before_ {};
    std::string output_;
};

TEST(Terminal, TerminalsThatCannotShowTheScreenAreRefusedBeforeTheFiles) {
    const struct {
        const char *what;
        std::function<void()> setup;
        const char *message;
    } cases[] = {
        {"standard output to a file",
         [] {
             const int fd = open("/dev/null", O_WRONLY);
             dup2(fd, 1);
         },
         "needs a terminal"},
        {"standard input from a file",
         [] {
             const int fd = open("/dev/null", O_RDONLY);
             dup2(fd, 0);
         },
         "needs a terminal"},
        {"TERM=dumb", [] { setenv("TERM", "dumb", 1); }, "cannot place the cursor"},
        {"TERM unset", [] { unsetenv("TERM"); }, "cannot place the cursor|not known"},
        {"unknown TERM", [] { setenv("TERM", "no-such-terminal-type", 1); }, "not known"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vnl::test::TempDir dir("vnl-terminal");
        OnPty p(dir.path(), c.setup);
        EXPECT_EQ(p.wait(), 1) << p.output();
        EXPECT_THAT(p.output(), ::testing::ContainsRegex(c.message));
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a data file was created";
    }
}

// A program that could not keep what a clerk types refuses before its menu:
// a directory it cannot create a file in, a journal it cannot write. Run as
// an unprivileged user (root writes everything); the files come from a
// first start that ended at once.
TEST(Terminal, AnUnwritableDirectoryOrJournalIsRefusedBeforeTheMenu) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const struct {
        const char *what;
        mode_t dirmode, journalmode;
        const char *message;
    } cases[] = {
        {"a read-only directory", 0555, 0644, "Cannot write the data directory .: permission denied"},
        {"a journal that cannot be written", 0755, 0444,
         "Cannot write the journal ./misc.jnl: permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vnl::test::TempDir dir("vnl-terminal");
        {
            OnPty first(dir.path());
            ASSERT_TRUE(first.waitfor("Transactions")) << first.output();
            first.signal(SIGTERM);
            ASSERT_EQ(first.wait(), -SIGTERM);
        }
        std::ofstream(dir.path() / "misc.jnl").flush();
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        for (const auto &f : fs::directory_iterator(dir.path()))
            ASSERT_EQ(chown(f.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((dir.path() / "misc.jnl").c_str(), c.journalmode), 0);
        ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), c.dirmode), 0);
        OnPty p(dir.path(), [] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(91);
        });
        EXPECT_EQ(p.wait(), 1) << p.output();
        EXPECT_THAT(p.output(), ::testing::HasSubstr(c.message));
        EXPECT_THAT(p.output(), ::testing::Not(::testing::HasSubstr("Transactions"))) << "the menu was shown";
        EXPECT_TRUE(p.modesrestored());
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
}

TEST(Terminal, EverySignalThatEndsTheProgramRestoresTheTerminal) {
    for (int sig : {SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGSEGV, SIGBUS,   SIGFPE,       SIGILL,
                    SIGABRT,   SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE, SIGXCPU,  SIGIO,        SIGPWR,
                    SIGSTKFLT, SIGPROF, SIGVTALRM, SIGTRAP, SIGSYS,  SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(sig));
        vnl::test::TempDir dir("vnl-terminal");
        OnPty p(dir.path());
        ASSERT_TRUE(p.waitfor("Transactions")) << p.output();
        EXPECT_FALSE(p.modesrestored()) << "the program's own modes are set";
        p.signal(sig);
        EXPECT_EQ(p.wait(), -sig);
        EXPECT_TRUE(p.modesrestored());
    }
}

TEST(Terminal, FileSizeLimitSignalDoesNotEndTheProgram) {
    vnl::test::TempDir dir("vnl-terminal");
    OnPty p(dir.path());
    ASSERT_TRUE(p.waitfor("Transactions")) << p.output();
    p.signal(SIGXFSZ);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), -SIGTERM);
    EXPECT_TRUE(p.modesrestored());
}

}  // namespace
