// term_keys.cpp - terminal keys (decoded by ncurses through terminfo) to the
// character and scan codes of the PC keyboard.
#include "term_keys.h"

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
    {KEY_UP, 0x48},    {KEY_DOWN, 0x50},  {KEY_LEFT, 0x4B},   {KEY_RIGHT, 0x4D},
    {KEY_PPAGE, 0x49}, {KEY_NPAGE, 0x51}, {KEY_HOME, 0x47},   {KEY_END, 0x4F},
    {KEY_IC, 0x52},    {KEY_DC, 0x53},    {KEY_A1, 0x47},     {KEY_C1, 0x4F},
    {KEY_A3, 0x49},    {KEY_C3, 0x51},    {KEY_FIND, 0x47},   {KEY_SELECT, 0x4F},
    {KEY_BEG, 0x47},   {KEY_LL, 0x4F},    {KEY_F(11), 0x85},  {KEY_F(12), 0x86},
};

}  // namespace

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
    if (wch == 127) {  // the Backspace key of terminals that send DEL
        key = {8, 0};
        return true;
    }
    if (wch == '\n') {  // Ctrl-J, or Enter with newline translation
        key = {13, 0};
        return true;
    }
    if (wch >= 1 && wch < 128) {
        key = {static_cast<uint8_t>(wch), 0};
        return true;
    }
    const int c = cp437::fromunicode(static_cast<char32_t>(wch));
    if (c < 0) return false;
    key = {static_cast<uint8_t>(c), 0};
    return true;
}

}  // namespace vnl::term
