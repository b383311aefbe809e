// Key decoding through the real terminal library: the bytes that xterm,
// tmux, screen and the Linux console send for each key are fed to ncurses
// (terminfo decoding, escape delay) through a pipe and translated into the
// PC key codes. Also the display character set.
#include <gtest/gtest.h>

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "cp437.h"
#include "term_keys.h"

namespace {

// One terminal description, driven through a pipe.
class Decoder {
  public:
    explicit Decoder(const char *term) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        if (pipe(fds_) != 0) return;
        in_ = fdopen(fds_[0], "r");
        out_ = std::fopen("/dev/null", "w");
        screen_ = newterm(term, out_, in_);
        if (!screen_) return;
        set_term(screen_);
        keypad(stdscr, TRUE);
        vnl::term::addcommonkeys();
        set_escdelay(vnl::term::kEscapeDelay);
    }
    ~Decoder() {
        if (screen_) {
            endwin();
            delscreen(screen_);
        }
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    bool ok() const { return screen_ != nullptr; }

    // The key codes the bytes decode to (characters, or scan code * 256).
    // A Ctrl-A after the bytes marks their end; without it (`marked`
    // false) decoding ends when no input comes for a while.
    std::vector<int> decode(std::string bytes, bool marked = true) {
        if (marked) bytes += '\001';
        ssize_t n = write(fds_[1], bytes.data(), bytes.size());
        EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
        std::vector<int> keys;
        wtimeout(stdscr, marked ? 5000 : 300);
        for (;;) {
            wint_t wch = 0;
            const int status = wget_wch(stdscr, &wch);
            if (status == ERR) break;
            if (marked && status == OK && wch == 1) break;
            vnl::platform::Key k{};
            if (vnl::term::translate(status, wch, k)) keys.push_back(k.ch ? k.ch : k.scan << 8);
        }
        return keys;
    }

  private:
    int fds_[2] = {-1, -1};
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    SCREEN *screen_ = nullptr;
};

struct KeyCase {
    const char *name;
    const char *bytes;
    int code;
};

// What the keys send in keypad mode (the mode the program puts them in).
const KeyCase kCommon[] = {
    {"Up", "\033OA", 0x4800},     {"Down", "\033OB", 0x5000},  {"Right", "\033OC", 0x4D00},
    {"Left", "\033OD", 0x4B00},   {"PgUp", "\033[5~", 0x4900}, {"PgDn", "\033[6~", 0x5100},
    {"Ins", "\033[2~", 0x5200},   {"Del", "\033[3~", 0x5300},  {"F1", "\033OP", 0x3B00},
    {"F2", "\033OQ", 0x3C00},     {"F4", "\033OS", 0x3E00},    {"F5", "\033[15~", 0x3F00},
    {"F6", "\033[17~", 0x4000},   {"F9", "\033[20~", 0x4300},  {"F10", "\033[21~", 0x4400},
    {"Backspace DEL", "\177", 8}, {"Backspace ^H", "\010", 8}, {"Enter", "\r", 13},
    {"letter", "a", 'a'},         {"digit", "7", '7'},         {"Tab", "\t", 9},
    {"e acute", "\xC3\xA9", 130}, {"pound", "\xC2\xA3", 156},
};

const struct TermKeys {
    const char *term;
    std::vector<KeyCase> own;  // keys whose bytes differ between terminals
    bool common;
} kTerminals[] = {
    {"xterm",
     {{"Home", "\033OH", 0x4700},
      {"End", "\033OF", 0x4F00},
      {"Home vt220", "\033[1~", 0x4700},
      {"End vt220", "\033[4~", 0x4F00}},
     true},
    {"tmux-256color",
     {{"Home", "\033[1~", 0x4700},
      {"End", "\033[4~", 0x4F00},
      {"Up in cursor mode", "\033[A", 0x4800},
      {"Home xterm", "\033OH", 0x4700}},
     true},
    {"screen", {{"Home", "\033[1~", 0x4700}, {"End", "\033[4~", 0x4F00}}, true},
    {"linux",
     {{"Up", "\033[A", 0x4800},
      {"Left", "\033[D", 0x4B00},
      {"Up in keypad mode", "\033OA", 0x4800},
      {"Home", "\033[1~", 0x4700},
      {"End", "\033[4~", 0x4F00},
      {"PgDn", "\033[6~", 0x5100},
      {"Ins", "\033[2~", 0x5200},
      {"Del", "\033[3~", 0x5300},
      {"F1", "\033[[A", 0x3B00},
      {"F5", "\033[[E", 0x3F00},
      {"F10", "\033[21~", 0x4400},
      {"Backspace", "\177", 8}},
     false},
};

TEST(KeyDecoding, TerminalSequences) {
    for (const auto &t : kTerminals) {
        SCOPED_TRACE(t.term);
        Decoder d(t.term);
        ASSERT_TRUE(d.ok()) << "no terminfo entry for " << t.term;
        std::vector<KeyCase> cases = t.own;
        if (t.common) cases.insert(cases.end(), std::begin(kCommon), std::end(kCommon));
        for (const auto &c : cases) EXPECT_EQ(d.decode(c.bytes), std::vector<int>{c.code}) << c.name;
    }
}

TEST(KeyDecoding, EscapeAloneAndInSequences) {
    Decoder d("tmux-256color");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.decode("\033", false), std::vector<int>{27}) << "a lone ESC is the Escape key";
    EXPECT_EQ(d.decode("\033OA\033", false), (std::vector<int>{0x4800, 27}))
        << "an arrow is never read as ESC";
    EXPECT_EQ(d.decode("\033OB\033[6~x"), (std::vector<int>{0x5000, 0x5100, 'x'}));
    EXPECT_EQ(d.decode("\xE2\x82\xAC"), std::vector<int>{}) << "a character the display lacks";
}

TEST(DisplayCharacters, CodePageInUnicode) {
    struct Case {
        int c;
        char32_t u;
    } cases[] = {
        {0, U' '},        {1, U'\u263A'},   {'A', U'A'},      {127, U'\u2302'},
        {130, U'\u00E9'}, {156, U'\u00A3'}, {179, U'\u2502'}, {196, U'\u2500'},
        {218, U'\u250C'}, {219, U'\u2588'}, {224, U'\u03B1'}, {255, U'\u00A0'},
    };
    for (const auto &c : cases) EXPECT_EQ(vnl::cp437::tounicode(static_cast<uint8_t>(c.c)), c.u) << c.c;
    for (int c = 128; c < 256; ++c)
        EXPECT_EQ(vnl::cp437::fromunicode(vnl::cp437::tounicode(static_cast<uint8_t>(c))), c) << c;
    EXPECT_EQ(vnl::cp437::fromunicode(U'\u263A'), -1) << "symbols of control codes are not typed";
}

}  // namespace
