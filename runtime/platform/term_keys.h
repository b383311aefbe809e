// term_keys.h - what a key read by the terminal library stands for on the
// PC keyboard: a character code, or a scan code for the keys without one.
#pragma once

#include <cwchar>

#include "platform.h"

namespace vnl::term {

// `status` and `wch` as wget_wch returns them (OK: wch is a character;
// KEY_CODE_YES: wch is a KEY_ code). Returns false for keys that stand for
// nothing on the PC keyboard (they are skipped).
bool translate(int status, wint_t wch, platform::Key &key);

// Teaches the current ncurses screen the sequences that terminals commonly
// send for the cursor and editing keys besides those of their terminfo
// entry (a program in tmux or screen with TERM naming another terminal,
// cursor keys in normal rather than keypad mode), without overriding any
// sequence the entry defines.
void addcommonkeys();

// The input modes of the current ncurses screen: keypad decoding, the
// common sequences above, all eight bits of each byte (UTF-8 and 8-bit
// character sets), and the escape delay.
void inputmodes();

// Turns the bytes typed into characters: UTF-8, or the 8-bit character set
// of the locale the program was started in when that is not UTF-8. Bytes
// that are not valid UTF-8 (a stray continuation byte, a lead byte not
// followed by its continuation bytes, overlong forms, surrogates) are
// dropped, and the byte that broke a sequence starts afresh, so the keyboard
// never stalls.
class InputDecoder {
  public:
    // eightbit: bytes 128-255 are characters of that set, decoded by
    // `decode8` (a byte to its Unicode character, 0 when it stands for none).
    explicit InputDecoder(char32_t (*decode8)(unsigned char) = nullptr) : decode8_(decode8) {}
    // Takes one byte; true with the character in `out` when one is complete.
    bool feed(unsigned char byte, char32_t &out);

  private:
    char32_t (*decode8_)(unsigned char);
    int need_ = 0;
    char32_t cp_ = 0;
    char32_t min_ = 0;
};

// One value of wgetch (a byte, or a KEY_ code for a sequence the terminal
// library recognised) to a key: false while a character is incomplete, for
// bytes dropped and for keys that stand for nothing.
bool decodeinput(int c, InputDecoder &decoder, platform::Key &key);

// The delay after a lone ESC before it counts as the Escape key, in ms:
// short enough that Esc answers without a noticeable wait, long enough that
// an escape sequence whose bytes arrive in separate reads (a remote login,
// a busy multiplexer) is still taken as one key.
constexpr int kEscapeDelay = 100;

}  // namespace vnl::term
