// video_internal.h - what the parts of the video module and its platform
// layers share: the cell grid, the cursor and the attributes.
#pragma once

#include <cstdint>

namespace vnl::video {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kCells = kCols * kRows;

constexpr uint16_t kNormal = 0x07;   // light grey on black
constexpr uint16_t kReverse = 0x70;  // the highlighted menu line

// The row that a row of -1 stands for; every write stores its row here.
// Private to the library (a program may have a variable of that name).
extern int16_t currow;

// The screen: cell y * 80 + x holds character | attribute << 8.
extern uint16_t grid[kCells];

// Where the hardware cursor stands; a row of 25 (or any row off the screen)
// hides it.
struct CursorPos {
    int x = 0;
    int y = 0;
};
extern CursorPos cursorpos;

// Writes count cells of `ch` with attribute `attr` from cell number `first`,
// skipping cells outside the grid.
void fill(int first, int count, uint8_t ch, uint16_t attr);
// Resolves the -1 row rule: a negative y becomes currow, and currow := y.
int rowof(int16_t y);

}  // namespace vnl::video
