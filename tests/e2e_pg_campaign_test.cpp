// Several counters on one database: eight rental programs on one PostgreSQL
// database, each driven by random keys in a pseudo-terminal of its own
// (menus, adding, editing and deleting records, links, list-editor inserts
// and deletes, keyed lookups), for a bounded time. Every program logs the
// units it committed (VNL_UNIT_LOG); at the end the database must hold every
// logged change that no later one replaced, the integrity walk must find it
// clean, every refused write must have shown its message, and no program
// may have stopped answering its keys.
//
// The second campaign also kills programs with SIGKILL at random moments
// and restarts the server (now as a crash, now a fast stop); a program that
// loses its server carries on or ends with a message, never by a signal or
// silently.
//
//   VNL_PG_CAMPAIGN_SECONDS  length of each campaign (default 30)
//   VNL_PG_KILLS, VNL_PG_RESTARTS  for the second one (default 40 and 4)
#include "pg_cluster.h"
#include "pg_unit_log.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The conflict messages a clerk sees.
const char *const kConflictMessages[] = {"at another counter"};

long envNumber(const char *name, long fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Random keys as an xterm sends them. Most come in the runs a clerk types
// (a menu item, a key from a few letters so that counters meet on the same
// records, the fields of the form, the rows of the list editor); the rest
// one at a time from every key the program knows. An empty key is a pause
// (after ESC, which the program tells from a sequence by the pause after it).
class Keyboard {
  public:
    explicit Keyboard(unsigned seed) : rng_(seed) {}
    std::vector<std::string> next() {
        const unsigned r = rng_() % 100;
        if (r < 70) return errand();
        static const char *const special[] = {"\r",      "\r",     "\r",      "\x1b[A",  "\x1b[B",
                                              "\x1b[C",  "\x1b[D", "\x1b[5~", "\x1b[6~", "\x1b[2~",
                                              "\x1b[3~", "\x1b[H", "\x1b[F",  "\t",      "\x7f",
                                              "\x1bOP",  "\x1bOQ", "\x1bOR",  "\x1bOS"};
        const unsigned k = rng_() % 100;
        if (k < 2) return {"\x1b", "", "", ""};  // rare: the top menu ends the program on it
        if (k < 40) return {std::string(1, "VCTAEDRY"[rng_() % 8])};
        if (k < 60) return {std::string(1, char('A' + rng_() % 6))};
        if (k < 70) return {std::string(1, char('0' + rng_() % 10))};
        return {special[rng_() % (sizeof special / sizeof *special)]};
    }
    unsigned pick(unsigned n) { return rng_() % n; }

  private:
    std::string word() {
        std::string w(1 + rng_() % 2, ' ');
        for (char &c : w) c = char('A' + rng_() % 5);
        return w;
    }
    void add(std::vector<std::string> &keys, const std::string &text) {
        for (char c : text) keys.emplace_back(1, c);
    }
    void escape(std::vector<std::string> &keys) { keys.insert(keys.end(), {"\x1b", "", "", ""}); }
    // One errand from the top menu back to its submenu.
    std::vector<std::string> errand() {
        std::vector<std::string> keys;
        const char top = "VVCCT"[rng_() % 5];
        keys.emplace_back(1, top);
        if (top == 'T') {
            // A customer's transactions in the list editor: inserts, edits,
            // deletes and moves.
            add(keys, "E" + word() + "\r");
            for (int i = 0, n = 3 + int(rng_() % 8); i < n; ++i) {
                const unsigned a = rng_() % 6;
                if (a == 0) keys.push_back("\x1b[2~");  // Ins
                if (a == 1) keys.push_back("\x1b[3~");  // Del
                if (a == 2) keys.push_back("\x1b[B");
                if (a == 3) keys.push_back("\x1b[A");
                if (a >= 4)
                    add(keys, word() + "\r" + std::to_string(1 + rng_() % 28) + "0190\r" + "LR"[rng_() % 2]);
            }
            escape(keys);
            return keys;
        }
        const char item = "AAEEDR"[rng_() % 6];
        keys.emplace_back(1, item);
        add(keys, word() + "\r");
        if (item == 'R') {
            keys.emplace_back(1, "YYN"[rng_() % 3]);
        } else if (item == 'D') {
            keys.push_back("\r");
        } else {
            for (int f = 0, n = int(rng_() % 5); f < n; ++f)
                add(keys, (rng_() % 2 ? word() : std::to_string(rng_() % 9)) + "\r");
        }
        escape(keys);
        return keys;
    }

    std::mt19937 rng_;
};

// One rental program on a pseudo-terminal of 80x25.
class Counter {
  public:
    Counter(const fs::path &dir, const std::string &database, const fs::path &unitLog) {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm", 1);
            setenv("VNL_DATABASE", database.c_str(), 1);
            setenv("VNL_UNIT_LOG", unitLog.c_str(), 1);
            execl(RENTAL_EXE, "rental", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        lastOutput_ = Clock::now();
    }
    ~Counter() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;

    bool spawned() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the program shows; counts the conflict messages.
    void pump() {
        char buf[8192];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) {
            lastOutput_ = Clock::now();
            tail_.append(buf, size_t(n));
            for (const char *m : kConflictMessages) {
                size_t at = tail_.size() > size_t(n) + 64 ? tail_.size() - size_t(n) - 64 : 0;
                while ((at = tail_.find(m, at)) != std::string::npos) {
                    if (at >= counted_) ++messages_;
                    at += std::strlen(m);
                    counted_ = at;
                }
            }
            if (tail_.size() > 16384) {
                const size_t cut = tail_.size() - 4096;
                tail_.erase(0, cut);
                counted_ = counted_ > cut ? counted_ - cut : 0;
            }
        }
    }
    // The next key of its current errand (a new errand when it has none).
    void type(Keyboard &keyboard) {
        if (pending_.empty()) {
            const std::vector<std::string> more = keyboard.next();
            pending_.assign(more.begin(), more.end());
        }
        const std::string key = pending_.front();
        pending_.pop_front();
        if (!key.empty()) send(key);
    }
    void send(const std::string &key) {
        if (write(master_, key.data(), key.size()) < 0) {
            // A full terminal buffer: the program is behind, the key is dropped.
        }
    }
    // Whether the program has shown nothing for `limit` while it was sent keys.
    bool silentFor(Clock::duration limit) const { return Clock::now() - lastOutput_ > limit; }

    // The wait status once it has ended, or -1 while it runs.
    int status() {
        if (reaped_) return status_;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pump();
            reaped_ = true;
            status_ = st;
            return st;
        }
        return -1;
    }
    void killHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    // Ends it: ESCs (each menu level and the top menu end on ESC), then
    // SIGTERM, then SIGKILL.
    int end() {
        for (int i = 0; i < 12 && status() == -1; ++i) {
            send("\x1b");
            std::this_thread::sleep_for(150ms);
            pump();
        }
        if (status() == -1) kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && status() == -1; ++i) std::this_thread::sleep_for(100ms);
        if (status() == -1) killHard();
        return status_;
    }
    const std::string &tail() const { return tail_; }
    long messages() const { return messages_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string tail_;
    size_t counted_ = 0;
    long messages_ = 0;
    std::deque<std::string> pending_;
    Clock::time_point lastOutput_;
};

// The visible text of a terminal's output: escape sequences dropped.
std::string visibleText(const std::string &raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            if (i + 1 < raw.size() && raw[i + 1] == '[') {
                i += 2;
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
            } else {
                ++i;
            }
        } else if (c >= 0x20 || c == '\n') {
            out += char(c);
        }
    }
    return out;
}

struct Totals {
    long starts = 0, kills = 0, restarts = 0, quits = 0, endedWithMessage = 0, messages = 0;
    std::vector<std::string> endings;  // the last lines of the first programs that ended with status 1
    std::vector<std::string> failures;
};

// The gap between `count` events spread evenly over `seconds` (for none, the
// whole time: they are never due, as each is counted against `count`).
Clock::duration spread(long seconds, long count) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)) / (count + 1);
}

// A program's end as the campaign counts it: by a signal a failure, status 0
// a quit, status 1 an end that must show its message.
void recordEnd(Totals &t, Counter &c, int st) {
    t.messages += c.messages();
    const std::string screen = visibleText(c.tail());
    if (WIFSIGNALED(st)) {
        t.failures.push_back(std::string("a program ended by ") + strsignal(WTERMSIG(st)) +
                             "; its terminal showed:\n" +
                             screen.substr(screen.size() > 600 ? screen.size() - 600 : 0));
    } else if (WEXITSTATUS(st) == 0) {
        ++t.quits;
    } else {
        ++t.endedWithMessage;
        // The message is the last thing it wrote after the terminal was put
        // back.
        if (screen.find_first_not_of(" \n") == std::string::npos)
            t.failures.push_back("a program ended with status " + std::to_string(WEXITSTATUS(st)) +
                                 " and no message");
        else if (t.endings.size() < 5)
            t.endings.push_back(screen.substr(screen.size() > 160 ? screen.size() - 160 : 0));
    }
}

// Ends every counter at the end of a campaign. Those that do not leave by
// ESC (a form or a box still waiting) the harness ends with SIGTERM: that
// ending is its own.
void endAll(Totals &t, std::vector<std::unique_ptr<Counter>> &counters) {
    for (auto &c : counters) {
        const int st = c->end();
        if (WIFSIGNALED(st) && (WTERMSIG(st) == SIGTERM || WTERMSIG(st) == SIGKILL)) {
            t.messages += c->messages();
            ++t.quits;
        } else {
            recordEnd(t, *c, st);
        }
    }
}

class PgCampaign : public ::testing::Test {
  protected:
    void SetUp() override {
        VNL_NEED_PG_SERVER();
        cluster_ = std::make_unique<vnl::test::PgCluster>();
        db_ = std::make_unique<vnl::test::PgDatabase>(*cluster_);
        work_ = std::make_unique<vnl::test::TempDir>("vnl-campaign");
        // The first start, by the owner, builds the schema.
        Counter first(work_->path(), db_->ownerConninfo(), work_->path() / "owner.log");
        ASSERT_TRUE(first.spawned());
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until && first.status() == -1 &&
               vnl::test::pgValue(db_->superConninfo(),
                                  "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'") == "0") {
            first.pump();
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);
        first.end();
        ASSERT_NE(vnl::test::pgValue(db_->superConninfo(),
                                     "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
                  "0")
            << "the program kept no data on the server; its terminal showed:\n"
            << visibleText(first.tail());
    }

    // Runs `programs` counters for `seconds`, with `kills` SIGKILLs and
    // `restarts` server restarts spread over the time.
    Totals run(int programs, long seconds, long kills, long restarts) {
        Totals t;
        Keyboard keys(20261219);
        std::vector<std::unique_ptr<Counter>> counters(static_cast<size_t>(programs));
        auto start = [&](size_t i) {
            const fs::path dir = work_->path() / ("c" + std::to_string(i));
            fs::create_directories(dir);
            counters[i] = std::make_unique<Counter>(
                dir, db_->clerkConninfo(), work_->path() / ("units-" + std::to_string(t.starts) + ".log"));
            ++t.starts;
        };
        for (size_t i = 0; i < counters.size(); ++i) start(i);
        const auto begin = Clock::now(), deadline = begin + std::chrono::seconds(seconds);
        const auto killEvery = spread(seconds, kills), restartEvery = spread(seconds, restarts);
        auto nextKill = begin + killEvery, nextRestart = begin + restartEvery;
        auto finish = [&t](Counter &c, int st) { recordEnd(t, c, st); };
        while (Clock::now() < deadline && t.failures.size() < 5) {
            for (size_t i = 0; i < counters.size(); ++i) {
                Counter &c = *counters[i];
                c.pump();
                const int st = c.status();
                if (st != -1) {
                    finish(c, st);
                    start(i);
                    continue;
                }
                if (c.silentFor(30s)) {
                    t.failures.push_back("a program answered no key for 30 s; its terminal showed:\n" +
                                         visibleText(c.tail()));
                    c.killHard();
                    start(i);
                    continue;
                }
                c.type(keys);
            }
            if (Clock::now() >= nextKill && t.kills < kills) {
                const size_t i = keys.pick(unsigned(counters.size()));
                counters[i]->pump();
                t.messages += counters[i]->messages();
                counters[i]->killHard();
                ++t.kills;
                start(i);
                nextKill += killEvery;
            }
            if (Clock::now() >= nextRestart && t.restarts < restarts) {
                cluster_->restart(/*crash=*/t.restarts % 2 == 0);
                ++t.restarts;
                nextRestart += restartEvery;
            }
            std::this_thread::sleep_for(15ms);
        }
        endAll(t, counters);
        return t;
    }

    // Every unit log against the database, and the integrity walk.
    void verify(const Totals &t) {
        for (const std::string &e : t.endings)
            std::printf("ended with status 1, the end of its terminal: %s\n", e.c_str());
        vnl::e2e::UnitLog log;
        for (const auto &entry : fs::directory_iterator(work_->path()))
            if (entry.path().extension() == ".log") vnl::e2e::readUnitLog(entry.path().string(), log);
        for (const std::string &p : log.problems) ADD_FAILURE() << p;
        const vnl::e2e::Comparison c = vnl::e2e::compareWithDatabase(log, db_->superConninfo());
        std::string details;
        for (const std::string &d : c.details) details += "  " + d + "\n";
        EXPECT_EQ(c.lost, 0) << details;
        EXPECT_LE(c.gone + c.ahead, t.kills) << "more unlogged units than killed programs:\n" << details;
        EXPECT_LE(log.refusedUnits, t.messages) << "refused writes without their message on the screen";
        EXPECT_GT(log.units, 0) << "no program committed anything";
        const CommandResult check =
            runCommand({VNLDATA_EXE, "check", RENTAL_VNL, "--database", db_->superConninfo()});
        EXPECT_EQ(check.status, 0) << check.out;
        std::printf(
            "%ld starts, %ld units committed, %ld rows compared, %ld refused writes in %ld units, %ld conflict messages, "
            "%ld kills, %ld server restarts, %ld ended with a message, %ld quit; lost %ld, gone %ld, "
            "ahead %ld\n",
            t.starts, log.units, c.checked, log.refused, log.refusedUnits, t.messages, t.kills, t.restarts,
            t.endedWithMessage, t.quits, c.lost, c.gone, c.ahead);
    }

    std::unique_ptr<vnl::test::PgCluster> cluster_;
    std::unique_ptr<vnl::test::PgDatabase> db_;
    std::unique_ptr<vnl::test::TempDir> work_;
};

TEST_F(PgCampaign, EightCountersOnOneDatabase) {
    const Totals t = run(8, envNumber("VNL_PG_CAMPAIGN_SECONDS", 30), 0, 0);
    for (const std::string &f : t.failures) ADD_FAILURE() << f;
    // With the server up and no kill, nothing ends a clerk's program: a
    // conflict is a message and the program carries on.
    EXPECT_EQ(t.endedWithMessage, 0);
    verify(t);
}

TEST_F(PgCampaign, KillsAndServerRestarts) {
    const Totals t = run(8, envNumber("VNL_PG_CAMPAIGN_SECONDS", 30), envNumber("VNL_PG_KILLS", 40),
                         envNumber("VNL_PG_RESTARTS", 4));
    for (const std::string &f : t.failures) ADD_FAILURE() << f;
    verify(t);
}

}  // namespace
