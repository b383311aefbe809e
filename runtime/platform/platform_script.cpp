// platform_script.cpp - the display and keyboard of the test library: keys
// from a script, the grid kept as it is for inspection.
#include "platform_script.h"

#include "platform.h"
#include "video_internal.h"

namespace vnl::script {
namespace {

// Plays a fixed list of key codes to the program and exposes the grid and cursor it leaves behind.
// setkeys loads the state below, waitkey consumes it one key at a time, and the inspectors read
// the video state directly.
std::vector<int> script;
size_t nextkey = 0;
int bellcount = 0;
int waitcount = 0;
std::function<void()> observer;

}  // namespace

void setkeys(std::vector<int> keys) {
    script = std::move(keys);
    nextkey = 0;
    bellcount = 0;
    waitcount = 0;
    // The observer goes too, so onwait has to be called after setkeys.
    observer = nullptr;
}

void onwait(std::function<void()> f) {
    observer = std::move(f);
}

size_t keysleft() {
    return script.size() - nextkey;
}
int bells() {
    return bellcount;
}
int waits() {
    return waitcount;
}

uint16_t cell(int x, int y) {
    return video::grid[y * video::kCols + x];
}

std::string text(int x, int y, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) {
        const int n = y * video::kCols + x + i;
        // Past the last cell the string ends early, shorter than len.
        if (n < 0 || n >= video::kCells) break;
        const char c = static_cast<char>(video::grid[n] & 0xFF);
        s += c == 0 ? ' ' : c;
    }
    return s;
}

std::string row(int y) {
    return text(0, y, video::kCols);
}
int cursorx() {
    return video::cursorpos.x;
}
int cursory() {
    return video::cursorpos.y;
}

}  // namespace vnl::script

namespace vnl::platform {

void start() {}

Key waitkey() {
    ++script::waitcount;
    // Runs before the end-of-script check, so it also sees the wait that throws, and keysleft()
    // still counts the key about to be taken.
    if (script::observer) script::observer();
    if (script::nextkey >= script::script.size()) throw script::OutOfKeys();
    const int k = script::script[script::nextkey++];
    // 65 gives {65, 0}; 0x4800 gives {0, 0x48}.
    if (k > 0 && k < 256) return {static_cast<uint8_t>(k), 0};
    return {0, static_cast<uint8_t>((k >> 8) & 0xFF)};
}

void ringbell() {
    ++script::bellcount;
}

Counters counters() {
    return {static_cast<uint64_t>(script::waitcount), 0};
}

}  // namespace vnl::platform
