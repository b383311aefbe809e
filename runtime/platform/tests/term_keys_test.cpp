// Key decoding through the real terminal library: the bytes that xterm,
// tmux, screen and the Linux console send for each key are fed to ncurses
// (terminfo decoding, escape delay) through a pipe and translated into the
// PC key codes. Also the display character set.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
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
        vnl::term::inputmodes();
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
        return readkeys(marked);
    }
    std::vector<int> readkeys(bool marked) {
        std::vector<int> keys;
        wtimeout(stdscr, marked ? 5000 : 300);
        for (;;) {
            const int c = wgetch(stdscr);
            if (c == ERR) break;
            if (marked && c == 1) break;
            vnl::platform::Key k{};
            if (vnl::term::decodeinput(c, decoder_, k)) keys.push_back(k.ch ? k.ch : k.scan << 8);
        }
        return keys;
    }
    // Writes the bytes in two parts `gapms` apart, then decodes.
    std::vector<int> decodesplit(const std::string &a, const std::string &b, int gapms) {
        EXPECT_EQ(write(fds_[1], a.data(), a.size()), static_cast<ssize_t>(a.size()));
        const std::string rest = b + '\001';
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapms));
            EXPECT_EQ(write(fds_[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        });
        std::vector<int> keys = readkeys(true);
        later.join();
        return keys;
    }

  private:
    vnl::term::InputDecoder decoder_;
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

// Bytes that are not UTF-8 are dropped and the keys after them still come.
TEST(KeyDecoding, InvalidBytesAreDroppedAndTheKeyboardGoesOn) {
    Decoder d("xterm");
    ASSERT_TRUE(d.ok());
    const struct {
        const char *what;
        const char *bytes;
        std::vector<int> keys;
    } cases[] = {
        {"Latin-1 e acute", "\xE9x", {'x'}},
        {"0xFF",
         "a\xFF\xFF"
         "b",
         {'a', 'b'}},
        {"stray continuation byte", "\xA9z", {'z'}},
        {"lead byte cut by a letter", "\xC3q\xC3\xA9", {'q', 130}},
        {"three-byte lead cut short", "\xE2\x82r", {'r'}},
        {"overlong slash",
         "\xC0\xAF"
         "/",
         {'/'}},
        {"overlong three-byte",
         "\xE0\x80\xAF"
         "k",
         {'k'}},
        {"surrogate", "\xED\xA0\x80s", {'s'}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80t", {'t'}},
        {"a character the code page lacks",
         "\xE2\x82\xAC"
         "e",
         {'e'}},
        {"then an arrow", "\xFF\033OA", {0x4800}},
    };
    for (const auto &c : cases) EXPECT_EQ(d.decode(c.bytes), c.keys) << c.what;
}

TEST(KeyDecoding, EightBitLocaleBytesAreThatLocalesCharacters) {
    // What a Latin-1 terminal sends for e acute and the pound sign.
    vnl::term::InputDecoder latin1([](unsigned char b) { return static_cast<char32_t>(b); });
    std::vector<int> keys;
    for (const unsigned char b : std::initializer_list<unsigned char>{0xE9, 0xA3, 'a'}) {
        char32_t ch;
        if (latin1.feed(b, ch)) keys.push_back(vnl::cp437::fromunicode(ch));
    }
    EXPECT_EQ(keys, (std::vector<int>{130, 156, 'a'}));
}

// An escape sequence whose bytes come in separate reads within the escape
// delay is still one key; a longer gap makes the ESC a key of its own.
TEST(KeyDecoding, EscapeSequenceSplitAcrossReads) {
    Decoder d("xterm");
    ASSERT_TRUE(d.ok());
    const int within = vnl::term::kEscapeDelay / 3;
    EXPECT_EQ(d.decodesplit("\033", "OA", within), std::vector<int>{0x4800});
    EXPECT_EQ(d.decodesplit("\033[", "5~", within), std::vector<int>{0x4900});
    EXPECT_EQ(d.decodesplit("\033[1", "5~", within), std::vector<int>{0x3F00});
    const std::vector<int> late = d.decodesplit("\033", "x", vnl::term::kEscapeDelay * 4);
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.front(), 27) << "past the delay the ESC is the Escape key";
}
