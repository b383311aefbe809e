/*
 * Runs short shell commands in real tmux sessions and checks what TmuxSession reads back, from the
 * screen kept after an exit to the removal of the socket file.
 */
#include "tmux_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using vnl::test::TmuxSession;

TEST(TmuxSession, KeepsTheScreenAfterTheProgramEnds) {
    // The pause keeps the output from racing the end of the program.
    TmuxSession s("printf 'first\\n  second'; sleep 0.3; exit 3");
    ASSERT_TRUE(s.waitExit());
    auto screen = s.screen();
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[0].substr(0, 6), "first ");
    EXPECT_EQ(s.at(2, 1, 6), "second");
    EXPECT_EQ(screen[24].size(), 80u);
}

TEST(TmuxSession, DeliversKeysAsTerminalSequences) {
    // cat -v shows the bytes the pane's terminal sends for each key.
    TmuxSession s("stty -icanon -echo; cat -v");
    s.keys({"Up", "x", "Escape", "y"});
    s.type("A-Z");
    ASSERT_TRUE(s.waitFor("A-Z"));
    std::string line = s.row(0);
    // The arrow key arrives as ESC O A or ESC [ A, depending on the terminal's cursor key mode.
    EXPECT_TRUE(line.find("^[OAx^[yA-Z") != std::string::npos ||
                line.find("^[[Ax^[yA-Z") != std::string::npos)
        << line;
}

TEST(TmuxSession, FindsAndSignalsTheProgramUnderAShell) {
    TmuxSession s("sleep 30; echo \"[exit $?]\"; sleep 30");
    ASSERT_TRUE(s.waitExit(std::chrono::milliseconds(300)) == false);
    s.signal(SIGTERM);
    // 143 is 128 + 15, the shell's status for a command ended by SIGTERM. Seeing it shows that the
    // signal hit sleep and not the shell.
    EXPECT_TRUE(s.waitFor("[exit 143]"));
}

TEST(TmuxSession, SetsTermAndSize) {
    TmuxSession s("echo \"$TERM $(tput cols) $(tput lines)\"; sleep 5");
    EXPECT_TRUE(s.waitFor("tmux-256color 80 25")) << s.row(0);
}

TEST(TmuxSession, RemovesItsServerSocket) {
    std::string path;
    {
        TmuxSession s("sleep 5");
        path = s.socketPath();
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
}
