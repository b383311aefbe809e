// The rental process and its surroundings: a second copy on the same data
// directory, and signals that end it.
#include "e2e_rental.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

// The shell around the program reports whether the terminal modes are the
// ones it had before the program started, then the program's status.
constexpr const char *kReportsTerminalAndStatus =
    "s=$(stty -g); {}; st=$?; "
    "if [ \"$(stty -g)\" = \"$s\" ]; then echo TERMINAL RESTORED; else echo TERMINAL CHANGED; fi; "
    "echo PROGRAM ENDED $st";

void addVideo(Rental &r, const std::string &title) {
    r.choose("V", "A", "Title");
    r.type(title);
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(10, 6, "Category"));
    r.type("Kept");
    r.keys({"Escape"});
    r.backInMenu("Add a Video");
}

void expectClean(const fs::path &dir) {
    DataDir d(dir);
    d.check(kVideo);
    d.check(kCustomer);
    d.check(kTransaction);
    d.check(kCustomerTransactions);
    EXPECT_TRUE(d.problems().empty()) << d.report();
}

TEST(RentalProcess, SecondCopyOnTheSameDataDirectoryIsRefused) {
    TempDir tmp;
    Rental first(tmp.path());
    ASSERT_TRUE(first.atTopMenu());
    {
        Rental second(tmp.path());
        EXPECT_EQ(second.exitStatus(), 1) << second.screenText();
        EXPECT_TRUE(second.waitFor("The data files in this directory are in use by another program."))
            << second.screenText();
    }
    // The first copy goes on undisturbed, and after it ends a new one starts.
    addVideo(first, "Alien");
    first.keys({"Escape"});
    ASSERT_TRUE(first.atTopMenu());
    ASSERT_TRUE(first.quit()) << first.screenText();
    Rental third(tmp.path());
    ASSERT_TRUE(third.atTopMenu()) << third.screenText();
    EXPECT_TRUE(third.quit()) << third.screenText();
    EXPECT_EQ(DataDir(tmp.path()).chain(kVideo).size(), 1u);
    expectClean(tmp.path());
}

TEST(RentalProcess, SignalsLeaveTheTerminalRestoredAndTheFilesConsistent) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp;
        Rental r(tmp.path(), kReportsTerminalAndStatus);
        ASSERT_TRUE(r.atTopMenu());
        addVideo(r, "Alien");
        addVideo(r, "Brazil");
        // Killed while waiting for a title in the middle of an operation.
        r.choose("V", "E", "Title");
        r.type("Ali");
        int pid = r.programPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        ASSERT_TRUE(r.waitFor("PROGRAM ENDED")) << r.screenText();
        EXPECT_TRUE(r.waitFor("TERMINAL RESTORED")) << r.screenText();
        EXPECT_EQ(r.screenText().find("Title"), std::string::npos) << "the program's screen must be gone";
        EXPECT_EQ(DataDir(tmp.path()).chain(kVideo).size(), 2u);
        expectClean(tmp.path());
    }
}

// Another process cuts a data file while the program has it mapped: the
// next read of it ends the program with the read error on the restored
// terminal, and the next start refuses the damaged directory.
TEST(RentalProcess, ADataFileCutWhileTheMenuShowsIsAReadErrorAndTheNextStartReportsIt) {
    TempDir tmp;
    {
        Rental r(tmp.path(), kReportsTerminalAndStatus);
        ASSERT_TRUE(r.atTopMenu());
        addVideo(r, "Alien");
        addVideo(r, "Brazil");
        ASSERT_GT(fs::file_size(tmp.path() / "video.dat"), 0u);
        fs::resize_file(tmp.path() / "video.dat", 0);
        r.choose("V", "D", "Title");
        r.type("Alien");
        r.keys({"Enter"});
        ASSERT_TRUE(r.waitFor("PROGRAM ENDED")) << r.screenText();
        const std::string screen = r.screenText();
        EXPECT_NE(screen.find("Read Error"), std::string::npos) << screen;
        EXPECT_NE(screen.find("PROGRAM ENDED 1"), std::string::npos) << screen;
        EXPECT_NE(screen.find("TERMINAL RESTORED"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Title"), std::string::npos) << "the program's screen must be gone";
    }
    EXPECT_EQ(fs::file_size(tmp.path() / "video.dat"), 0u) << "nothing wrote the cut file back";
    EXPECT_EQ(fs::file_size(tmp.path() / "misc.jnl"), 0u) << "the journal's applied entry is retired";
    Rental again(tmp.path());
    EXPECT_EQ(again.exitStatus(), 1) << again.screenText();
    // The message's lines are broken at spaces on the terminal: read as
    // one line again, each row's trailing blanks dropped.
    std::string lines;
    for (std::string line : again.tmux().screen()) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines += line + " ";
    }
    EXPECT_NE(lines.find("Damaged data file misc.dat: the record chain reaches 0, not a record of video.dat"),
              std::string::npos)
        << again.screenText();
    EXPECT_EQ(fs::file_size(tmp.path() / "video.dat"), 0u) << "the refused directory stays as it was";
}

TEST(RentalProcess, ClosingTheTerminalEndsTheProgramWithTheFilesConsistent) {
    TempDir tmp;
    Rental r(tmp.path());
    ASSERT_TRUE(r.atTopMenu());
    addVideo(r, "Alien");
    r.choose("V", "E", "Title");
    r.type("Ali");
    int pid = r.programPid();
    ASSERT_GT(pid, 0);
    runCommand({"tmux", "-L", r.tmux().socket(), "kill-session", "-t", "t"});
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // Gone, or a zombie waiting to be collected.
        gone = text.empty() || text.find(") Z ") != std::string::npos;
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << "the program must end when its terminal goes away";
    EXPECT_EQ(DataDir(tmp.path()).chain(kVideo).size(), 1u);
    expectClean(tmp.path());
}

}  // namespace
