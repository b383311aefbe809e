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

// The delay after a lone ESC before it counts as the Escape key, in ms:
// short enough to answer at once, long enough that the escape sequence of
// an arrow key is never split.
constexpr int kEscapeDelay = 50;

}  // namespace vnl::term
