// A procedure that links a new child record to its parent, then waits for
// keys before it writes the child and the parent (linkedit/loans.vnl, "Add
// a Loan"), and one that unlinks a child and waits for a key before it
// deletes it and writes the parent ("Return a Loan"), killed with SIGKILL
// at each of those key waits in a real terminal. Each kill is followed by a restart of the program (which
// completes or drops the change the kill cut short), `vnldata check` and an
// export compared with what the interactions that reached a key wait left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vnl::test::TmuxSession;

namespace {

// The key wait at which the program is killed.
enum class Stop {
    account,   // the member prompt of "Add a Loan": nothing changed yet
    title,     // the title edit, right after `link loan member`
    name,      // the member's name edit, between `write loan` and `write member`
    menu,      // the menu after "Add a Loan": everything written
    returned,  // "Return a Loan": the key asked for after `unlink loan member`
    gone,      // the menu after "Return a Loan": the loan deleted, the member written
};

struct KillPoint {
    Stop stop;
    bool typing;  // some keys typed into the edit before the kill
    const char *what;
};

constexpr KillPoint kKillPoints[] = {
    {Stop::title, false, "at the title edit"},
    {Stop::title, true, "while typing the title"},
    {Stop::name, false, "at the name edit, the loan written and the member not"},
    {Stop::name, true, "while typing the name, the loan written and the member not"},
    {Stop::account, false, "at the member prompt"},
    {Stop::menu, false, "in the menu after the procedure"},
    {Stop::returned, false, "at the key asked for after the unlink, before the delete"},
    {Stop::gone, false, "in the menu after a loan was returned"},
};

struct Member {
    std::string account, fullname;
};

// What an export of the directory must hold: members and loans in chain
// order, the loans with their member's account.
struct Expected {
    std::vector<Member> members;
    std::vector<std::pair<std::string, std::string>> loans;  // title, account

    std::string memberCsv() const {
        std::string s = "account,fullname\r\n";
        for (const Member &m : members) s += "\"" + m.account + "\",\"" + m.fullname + "\"\r\n";
        return s;
    }
    std::string loanCsv() const {
        std::string s = "title,@member\r\n";
        for (const auto &[title, account] : loans) s += "\"" + title + "\",\"" + account + "\"\r\n";
        return s;
    }
};

class KillDuringEdit : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(populate()); }

    // A fresh directory of three members without loans.
    void populate() {
        expected_ = {};
        expected_.members = {{"ann", "Ann Archer"}, {"bob", "Bob Baker"}, {"cyd", "Cyd Cooper"}};
        const fs::path in = tmp_.path() / "in";
        fs::remove_all(dir());
        fs::create_directories(in);
        std::ofstream(in / "member.csv") << expected_.memberCsv();
        const CommandResult r =
            runCommand({VNLDATA_EXE, "import", LOANS_VNL, dir().string(), "--from", in.string()});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    fs::path dir() const { return tmp_.path() / "data"; }

    std::unique_ptr<TmuxSession> start() {
        vnl::test::TmuxOptions opt;
        opt.workdir = dir().string();
        // The shell reports the status, which tmux alone may miss, at the
        // start of a line of its own: a killed program leaves the terminal
        // raw (a line feed keeps the column), and the shell's "Killed"
        // message before it wraps where the length of the program's path
        // says.
        return std::make_unique<TmuxSession>(
            "'" + std::string(LOANS_EXE) + "'; printf '\\r\\nstatus=%s\\r\\n' $?", opt);
    }

    // Runs the procedure of `point` up to it and kills the program there;
    // records in expected_ what the key waits passed have committed.
    void killAt(const KillPoint &point, size_t member, const std::string &title, const std::string &name) {
        auto s = start();
        ASSERT_TRUE(s->waitFor("Loans")) << "the top menu did not show";
        if (point.stop == Stop::returned || point.stop == Stop::gone)
            ASSERT_NO_FATAL_FAILURE(returnLoan(*s, point, member));
        else
            ASSERT_NO_FATAL_FAILURE(addLoan(*s, point, member, title, name));
        const int pid = s->programPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(s->waitFor("status=137")) << "the program was not ended by the kill";
    }

    void addLoan(TmuxSession &s, const KillPoint &point, size_t member, const std::string &title,
                 const std::string &name) {
        s.keys({"L", "A"});
        ASSERT_TRUE(s.waitForAt(10, 5, "Account"));
        const std::string account = expected_.members[member].account;
        if (point.stop != Stop::account) {
            s.type(account);
            s.keys({"Enter"});
            ASSERT_TRUE(s.waitForAt(10, 7, "Title"));
            // Committed at this key wait: a blank loan linked to the member.
            expected_.loans.emplace_back("", account);
        }
        if (point.stop == Stop::title) {
            if (point.typing) typeUnfinished(s, 30, 7, title);
        } else if (point.stop != Stop::account) {
            s.type(title);
            s.keys({"Enter"});
            ASSERT_TRUE(s.waitForAt(10, 9, "Name"));
            expected_.loans.back().first = title;
            if (point.stop == Stop::name && point.typing) typeUnfinished(s, 30, 9, name);
            if (point.stop == Stop::menu) {
                s.type(name);
                s.keys({"Enter"});
                ASSERT_TRUE(s.waitGone("Account"));
                ASSERT_TRUE(s.waitFor("Add a Loan"));
                expected_.members[member].fullname = name;
            }
        }
    }

    // Returns the member's first loan (the member has one).
    void returnLoan(TmuxSession &s, const KillPoint &point, size_t member) {
        const std::string account = expected_.members[member].account;
        const auto loan = std::find_if(expected_.loans.begin(), expected_.loans.end(),
                                       [&](const auto &l) { return l.second == account; });
        ASSERT_NE(loan, expected_.loans.end());
        s.keys({"L", "R"});
        ASSERT_TRUE(s.waitForAt(10, 5, "Account"));
        s.type(account);
        s.keys({"Enter"});
        ASSERT_TRUE(s.waitForAt(10, 7, "Returned"));
        ASSERT_EQ(s.at(30, 7, 20), vnl::test::padLine(loan->first, 20)) << "the member's first loan";
        // Committed at this key wait: the loan out of the member's chain,
        // still in the file.
        loan->second.clear();
        if (point.stop == Stop::gone) {
            s.keys({"Enter"});
            ASSERT_TRUE(s.waitGone("Returned"));
            ASSERT_TRUE(s.waitFor("Return a Loan"));
            expected_.loans.erase(loan);
        }
    }

    // Types all but the end of `text` into the edit at (x, y): the kill
    // comes while the field is being edited.
    static void typeUnfinished(TmuxSession &s, int x, int y, const std::string &text) {
        const std::string part = text.substr(0, text.size() / 2);
        s.type(part);
        ASSERT_TRUE(s.waitForAt(x, y, part));
    }

    // The restart after a kill: the program starts, shows its menu and ends.
    void restart() {
        auto s = start();
        ASSERT_TRUE(s->waitFor("Loans")) << s->row(0) << "\n" << s->row(1);
        s->keys({"Escape"});
        ASSERT_TRUE(s->waitFor("status=0")) << "the restarted program did not end cleanly";
    }

    // What `vnldata check` finds ("" when the directory is clean). A loan
    // that names a member whose chain does not hold it is only suspicious to
    // the check, but here it is what a torn link leaves: it counts too.
    std::string damage() {
        const CommandResult check = runCommand({VNLDATA_EXE, "check", LOANS_VNL, dir().string()});
        const bool clean =
            check.status == 0 && check.out.find(": 0 damaged, 0 suspicious") != std::string::npos;
        return clean ? "" : "vnldata check: " + check.out;
    }

    // How an export differs from what is expected ("" when it does not).
    std::string difference() {
        const fs::path out = tmp_.path() / "out";
        fs::remove_all(out);
        const CommandResult ex =
            runCommand({VNLDATA_EXE, "export", LOANS_VNL, dir().string(), "-o", out.string()});
        if (ex.status != 0) return "vnldata export: " + ex.out;
        const std::string loans = vnl::test::readfile(out / "loan.csv"),
                          members = vnl::test::readfile(out / "member.csv");
        if (loans != expected_.loanCsv())
            return "the loans are\n" + loans + "\nexpected\n" + expected_.loanCsv();
        if (members != expected_.memberCsv())
            return "the members are\n" + members + "\nexpected\n" + expected_.memberCsv();
        return "";
    }

    bool hasLoan(size_t member) const {
        return std::any_of(expected_.loans.begin(), expected_.loans.end(),
                           [&](const auto &l) { return l.second == expected_.members[member].account; });
    }

    vnl::test::TempDir tmp_{"vnl-linkedit"};
    Expected expected_;
};

// VNL_LINKEDIT_RUNS kills (24 by default), in one directory: each run adds
// to what the earlier ones left, so links go to members that already have
// loans as well as to members without any.
TEST_F(KillDuringEdit, EveryKeyWaitOfALinkThenWriteSequenceIsAConsistentPoint) {
    const char *env = std::getenv("VNL_LINKEDIT_RUNS");
    const int runs = env && std::atoi(env) > 0 ? std::atoi(env) : 24;
    std::mt19937 random(20261214);
    int damaged = 0, lost = 0, returns = 0;
    std::string first;
    const auto began = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        const KillPoint *point = &kKillPoints[static_cast<size_t>(run) % std::size(kKillPoints)];
        size_t member = random() % expected_.members.size();
        if (point->stop == Stop::returned || point->stop == Stop::gone) {
            // A member with a loan to return; without one, a loan is added.
            for (size_t i = 0; i < expected_.members.size() && !hasLoan(member); ++i)
                member = (member + 1) % expected_.members.size();
            if (!hasLoan(member)) point = &kKillPoints[0];
        }
        SCOPED_TRACE("run " + std::to_string(run) + ", killed " + point->what);
        returns += point->stop == Stop::returned || point->stop == Stop::gone ? 1 : 0;
        const std::string n = std::to_string(run);
        ASSERT_NO_FATAL_FAILURE(killAt(*point, member, "Title " + n, "Name " + n));
        ASSERT_NO_FATAL_FAILURE(restart());
        std::string f = damage();
        if (!f.empty())
            ++damaged;
        else if (!(f = difference()).empty())
            ++lost;
        else
            continue;
        if (first.empty()) first = "run " + std::to_string(run) + ", killed " + point->what + ": " + f;
        // Later runs would build on the fault: they go on in a fresh directory.
        ASSERT_NO_FATAL_FAILURE(populate());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(damaged, 0) << first;
    EXPECT_EQ(lost, 0) << first;
    std::printf(
        "%d kills at key waits of link-then-write and unlink-then-delete sequences (%d of them in the "
        "return of a loan): %d damaged, %d not as committed, %.1f s\n",
        runs, returns, damaged, lost, seconds);
}

}  // namespace
