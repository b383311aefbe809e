// term_keys.cpp - terminal keys (decoded by ncurses through terminfo) to the
// character and scan codes of the PC keyboard.
#include "term_keys.h"

// Turns wgetch values into PC key codes in two stages. inputmodes prepares the ncurses screen,
// which must already exist. After that decodeinput sends KEY_ codes straight to translate, while
// plain bytes pass through InputDecoder::feed until a character is complete. The decoder keeps a
// partial character between calls, so one decoder has to serve the whole input stream.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "cp437.h"

namespace vnl::term {
namespace {

struct ScanKey {
    int curses;
    uint8_t scan;
};

// Keypad keys and the names some terminals give Home and End (vt220-style
// Find/Select, the keypad's corners).
constexpr ScanKey kScanKeys[] = {
    {KEY_UP, 0x48},     {KEY_DOWN, 0x50}, {KEY_LEFT, 0x4B}, {KEY_RIGHT, 0x4D}, {KEY_PPAGE, 0x49},
    {KEY_NPAGE, 0x51},  {KEY_HOME, 0x47}, {KEY_END, 0x4F},  {KEY_IC, 0x52},    {KEY_DC, 0x53},
    {KEY_A1, 0x47},     {KEY_C1, 0x4F},   {KEY_A3, 0x49},   {KEY_C3, 0x51},    {KEY_FIND, 0x47},
    {KEY_SELECT, 0x4F}, {KEY_BEG, 0x47},  {KEY_LL, 0x4F},   {KEY_F(11), 0x85}, {KEY_F(12), 0x86},
};

struct Sequence {
    const char *bytes;
    int curses;
};

// Both the normal (ESC [) and keypad (ESC O) cursor forms are listed, since a terminal may send
// either.
constexpr Sequence kCommonSequences[] = {
    {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},   {"\033[F", KEY_END},     {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)},
};

}  // namespace

// need_ counts the continuation bytes still due, cp_ gathers the bits and min_ is the smallest
// value allowed for that length. C3 A9 starts with cp_ = 3, then 3 << 6 | 0x29 gives 0xE9.
bool InputDecoder::feed(unsigned char byte, char32_t &out) {
    if (need_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            cp_ = cp_ << 6 | (byte & 0x3F);
            if (--need_ > 0) return false;
            // Range checks wait for the last byte: E0 80 AF yields 0x2F, below min_ 0x800, and is
            // dropped. need_ is already 0, so the next byte starts a new character.
            if (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) return false;
            out = cp_;
            return true;
        }
        need_ = 0;  // the sequence broke off: this byte starts afresh
    }
    if (byte < 0x80) {
        out = byte;
        return true;
    }
    // With an 8-bit set each high byte is a whole character, so need_ never leaves 0.
    if (decode8_) {
        out = decode8_(byte);
        return out != 0;
    }
    // C0 and C1 could only begin overlong forms, so they are not accepted as lead bytes.
    if (byte >= 0xC2 && byte <= 0xDF) {
        need_ = 1, cp_ = byte & 0x1F, min_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        need_ = 2, cp_ = byte & 0x0F, min_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        need_ = 3, cp_ = byte & 0x07, min_ = 0x10000;
    }
    return false;  // a lead byte waits for the rest; any other byte is dropped
}

void inputmodes() {
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    addcommonkeys();
    set_escdelay(kEscapeDelay);
}

bool decodeinput(int c, InputDecoder &decoder, platform::Key &key) {
    // KEY_ codes lie above every byte value, so this comparison separates the two kinds.
    if (c >= KEY_MIN) return translate(KEY_CODE_YES, static_cast<wint_t>(c), key);
    char32_t ch;
    if (c < 0 || !decoder.feed(static_cast<unsigned char>(c), ch)) return false;
    return translate(OK, static_cast<wint_t>(ch), key);
}

void addcommonkeys() {
    // key_defined gives 0 only for an unbound string; a nonzero result means it is bound already
    // or is a prefix of a longer binding, and it is left alone.
    for (const Sequence &s : kCommonSequences)
        if (key_defined(s.bytes) == 0) define_key(s.bytes, s.curses);
}

bool translate(int status, wint_t wch, platform::Key &key) {
    if (status == KEY_CODE_YES) {
        const int code = static_cast<int>(wch);
        if (code == KEY_BACKSPACE) {
            key = {8, 0};
            return true;
        }
        if (code == KEY_ENTER) {
            key = {13, 0};
            return true;
        }
        // Relies on consecutive codes on both sides: F3 gives 0x3B + 2 = 0x3D. F11 and F12 don't
        // continue that run and come from the table.
        if (code >= KEY_F(1) && code <= KEY_F(10)) {
            key = {0, static_cast<uint8_t>(0x3B + code - KEY_F(1))};
            return true;
        }
        for (const ScanKey &k : kScanKeys)
            if (k.curses == code) {
                key = {0, k.scan};
                return true;
            }
        return false;
    }
    if (status != OK) return false;
    // Has to precede the ASCII range below, which would pass 127 through unchanged.
    if (wch == 127) {  // the Backspace key of terminals that send DEL
        key = {8, 0};
        return true;
    }
    if (wch == '\n') {  // Ctrl-J, or Enter with newline translation
        key = {13, 0};
        return true;
    }
    // Control codes pass as they are, so Escape arrives as 27 and Tab as 9.
    if (wch >= 1 && wch < 128) {
        key = {static_cast<uint8_t>(wch), 0};
        return true;
    }
    // Characters outside ASCII become code page bytes, é (0xE9) giving 130; a negative result
    // means the page has no such character and the key is skipped.
    const int c = cp437::fromunicode(static_cast<char32_t>(wch));
    if (c < 0) return false;
    key = {static_cast<uint8_t>(c), 0};
    return true;
}

}  // namespace vnl::term
