// video_demo in a real pseudo-terminal under tmux: what a person sees, with
// the keys sent as a terminal sends them.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

using vnl::test::TmuxOptions;
using vnl::test::TmuxSession;

namespace {

const std::string kDemo = std::string("exec ") + VIDEO_DEMO_PATH;
// The demo under a shell that stays after it and shows its exit status; the
// shell survives Ctrl-C (a trap, which the demo does not inherit).
const std::string kDemoThenStatus =
    std::string("trap : INT; ") + VIDEO_DEMO_PATH + "; echo \"[exit $?]\"; sleep 60";

TmuxOptions withterm(const std::string &term, int cols = 80, int rows = 25) {
    TmuxOptions o;
    o.term = term;
    o.cols = cols;
    o.rows = rows;
    return o;
}

// The top menu as it is drawn at column 10, row 5.
const char *kTopLines[] = {
    "┌────────────┐", "│ Editors    │", "│ Characters │", "│ Keys       │",
    "│ Bell       │", "│ Fail       │", "└────────────┘",
};

TEST(VideoDemo, MenuIsDrawnWithLineCharacters) {
    TmuxSession s(kDemo);
    ASSERT_TRUE(s.waitFor("Characters"));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s.at(10, 5 + i, 14), kTopLines[i]) << "row " << 5 + i;
    EXPECT_FALSE(s.cursor().visible) << "the menu hides the cursor";
    // The highlighted item in reverse video, the others in the normal
    // attribute.
    EXPECT_NE(s.styledRow(6).find("\033[7m Editors    \033[0m"), std::string::npos) << s.styledRow(6);
    EXPECT_EQ(s.styledRow(7).find("\033[7m"), std::string::npos) << s.styledRow(7);
    s.keys({"Down"});
    ASSERT_TRUE(s.waitFor("Characters"));
    for (int tries = 0; tries < 100 && s.styledRow(7).find("\033[7m") == std::string::npos; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(s.styledRow(7).find("\033[7m Characters \033[0m"), std::string::npos) << s.styledRow(7);
    EXPECT_EQ(s.styledRow(6).find("\033[7m"), std::string::npos) << s.styledRow(6);
}

TEST(VideoDemo, SubmenuEditorsAndRestoredScreen) {
    TmuxSession s(kDemo);
    ASSERT_TRUE(s.waitFor("Characters"));
    const auto before = s.screen();
    s.keys({"e"});  // Editors
    ASSERT_TRUE(s.waitFor("Number"));
    EXPECT_EQ(s.at(18, 9, 10), "┌────────┐");
    s.keys({"Down", "Up", "Enter"});  // Number
    ASSERT_TRUE(s.waitForAt(30, 10, "    42"));
    const auto c = s.cursor();
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.x, 30);
    EXPECT_EQ(c.y, 10);
    s.type("123");
    ASSERT_TRUE(s.waitForAt(30, 10, "   123"));
    s.keys({"BSpace"});
    ASSERT_TRUE(s.waitForAt(30, 10, "    12"));
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitFor("Press any key to continue"));
    EXPECT_EQ(s.at(30, 12, 6), "    12");
    s.keys({"Escape"});  // any key
    ASSERT_TRUE(s.waitGone("Press any key"));
    EXPECT_EQ(s.at(18, 9, 10), "┌────────┐") << "back in the submenu";
    s.keys({"Escape"});  // closes the submenu
    ASSERT_TRUE(s.waitGone("Number"));
    EXPECT_EQ(s.screen(), before) << "the screen is as it was before";
}

TEST(VideoDemo, TextAndDateEditors) {
    TmuxSession s(kDemo);
    ASSERT_TRUE(s.waitFor("Characters"));
    s.keys({"e", "2"});  // Name
    ASSERT_TRUE(s.waitForAt(30, 10, "Jones"));
    s.type("Al");
    ASSERT_TRUE(s.waitForAt(30, 10, "Al        "));
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitFor("Press any key"));
    EXPECT_EQ(s.at(30, 12, 10), "Al        ");
    s.keys({"x", "3"});  // back in the submenu: Date
    ASSERT_TRUE(s.waitForAt(30, 10, "01.01.80"));
    s.type("310293");
    ASSERT_TRUE(s.waitForAt(30, 10, "31.02.93"));
    s.keys({"Enter"});  // refused: the starting date again
    ASSERT_TRUE(s.waitForAt(30, 10, "01.01.80"));
    s.type("7.3.91");
    ASSERT_TRUE(s.waitForAt(30, 10, "07.03.91"));
    s.keys({"Enter"});
    ASSERT_TRUE(s.waitFor("Press any key"));
    EXPECT_EQ(s.at(30, 12, 8), "07.03.91");
}

TEST(VideoDemo, DisplayCharacters) {
    TmuxSession s(kDemo);
    ASSERT_TRUE(s.waitFor("Characters"));
    s.keys({"c"});
    ASSERT_TRUE(s.waitFor("Press any key"));
    EXPECT_EQ(s.at(10, 2, 32), "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ");
    EXPECT_EQ(s.at(10, 3, 16), "áíóúñÑªº¿⌐¬½¼¡«»");
    EXPECT_EQ(s.at(10, 5, 8), "αßΓπΣσµτ");
    EXPECT_EQ(s.at(10, 8, 6), "┌────┐");
    EXPECT_EQ(s.at(10, 9, 6), "│    │");
    EXPECT_EQ(s.at(10, 10, 6), "└────┘");
}

// The key codes the demo shows for keys sent by tmux, under two terminal
// descriptions.
TEST(VideoDemo, KeyCodes) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"Up", "4800"},    {"Down", "5000"},  {"Left", "4B00"}, {"Right", "4D00"}, {"PPage", "4900"},
        {"NPage", "5100"}, {"Home", "4700"},  {"End", "4F00"},  {"IC", "5200"},    {"DC", "5300"},
        {"F1", "3B00"},    {"F2", "3C00"},    {"F5", "3F00"},   {"F10", "4400"},   {"BSpace", "0008"},
        {"C-h", "0008"},   {"Enter", "000D"}, {"a", "0061"},    {"é", "0082"},
    };
    for (const char *term : {"tmux-256color", "xterm"}) {
        SCOPED_TRACE(term);
        TmuxSession s(kDemo, withterm(term));
        ASSERT_TRUE(s.waitFor("Characters"));
        s.keys({"k"});
        ASSERT_TRUE(s.waitFor("Keys:"));
        for (size_t i = 0; i < keys.size(); ++i) {
            s.keys({keys[i].first});
            ASSERT_TRUE(s.waitForAt(20, static_cast<int>(i), "key " + keys[i].second))
                << keys[i].first << " shows " << s.at(20, static_cast<int>(i), 8);
        }
        s.keys({"Escape"});
        ASSERT_TRUE(s.waitFor("Characters")) << "ESC ended the key display";
    }
}

// The terminal as the shell finds it after the program: normal screen,
// keypad mode off, cursor shown, nothing of the program's screen left and
// (unless `lines` is empty) exactly the given lines written.
void expectRestored(TmuxSession &s, const std::vector<std::string> &lines) {
    EXPECT_EQ(s.query("#{alternate_on}"), "0") << "back on the normal screen";
    EXPECT_EQ(s.query("#{keypad_cursor_flag}"), "0") << "keypad mode reset";
    EXPECT_TRUE(s.cursor().visible) << "the cursor is shown again";
    const auto screen = s.screen();
    for (const auto &line : screen) EXPECT_EQ(line.find("Characters"), std::string::npos);
    if (lines.empty()) return;
    for (size_t i = 0; i < screen.size(); ++i) {
        const std::string want = i < lines.size() ? lines[i] : "";
        EXPECT_EQ(screen[i], want + std::string(80 - want.size(), ' ')) << "row " << i;
    }
}

TEST(VideoDemo, EscLeavesTheProgramAndRestoresTheTerminal) {
    TmuxSession s(kDemoThenStatus);
    ASSERT_TRUE(s.waitFor("Characters"));
    s.keys({"Escape"});
    ASSERT_TRUE(s.waitFor("[exit 0]"));
    expectRestored(s, {"[exit 0]"});
}

TEST(VideoDemo, FatalMessageIsReadableOnTheRestoredTerminal) {
    TmuxSession s(kDemoThenStatus);
    ASSERT_TRUE(s.waitFor("Characters"));
    s.keys({"f"});
    ASSERT_TRUE(s.waitFor("[exit 1]"));
    expectRestored(s, {"Read Error", "[exit 1]"});
}

TEST(VideoDemo, SignalsRestoreTheTerminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TmuxSession s(kDemoThenStatus);
        ASSERT_TRUE(s.waitFor("Characters"));
        if (sig == SIGINT)
            s.keys({"C-c"});
        else
            s.signal(sig);
        // The program ends by the signal itself (status 128 + signal).
        const std::string status = "[exit " + std::to_string(128 + sig) + "]";
        ASSERT_TRUE(s.waitFor(status)) << s.row(0);
        expectRestored(s, {});  // the shell may add its own note of the signal
    }
}

TEST(VideoDemo, SmallTerminalGetsAMessageUntilEnlarged) {
    TmuxSession s(kDemo, withterm("tmux-256color", 60, 20));
    ASSERT_TRUE(s.waitFor("needs a terminal of 80 columns and 25 rows"));
    EXPECT_FALSE(s.waitFor("Characters", std::chrono::milliseconds(100)));
    s.resize(80, 25);
    ASSERT_TRUE(s.waitFor("Characters"));
    EXPECT_EQ(s.at(10, 5, 14), kTopLines[0]);
    EXPECT_FALSE(s.waitFor("needs a terminal", std::chrono::milliseconds(100)));
    s.resize(100, 30);  // larger is fine: the screen stays at the top left
    ASSERT_TRUE(s.waitForAt(10, 6, kTopLines[1]));
    s.keys({"Escape"});
    EXPECT_TRUE(s.waitExit());
}

}  // namespace
