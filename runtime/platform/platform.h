// platform.h - what the screen logic needs of a display and a keyboard.
//
// Two layers implement it and one of them is chosen at link time:
// platform_term.cpp shows the grid on a real terminal through ncurses,
// platform_script.cpp takes keys from a test's script.
#pragma once

#include <cstdint>

namespace vnl::platform {

// A key as the keyboard delivers it: the character code, or 0 and the scan
// code for the keys without a character (arrows, F1-F10, ...).
struct Key {
    uint8_t ch;
    uint8_t scan;
};

// Prepares the display; called by initvideo, harmless when repeated.
void start();
// Makes the grid (video::grid, video::cursorpos) visible, then waits for one
// key.
Key waitkey();
// Rings the bell.
void ringbell();

// What the terminal layer has done so far (read by the screen benchmark):
// grid flushes, and cells that had changed since the previous flush.
struct Counters {
    uint64_t syncs = 0;
    uint64_t cells = 0;
};
Counters counters();

}  // namespace vnl::platform
