// video_screen.cpp - the cell grid and everything that writes it: text and
// number output, boxes, saved rectangles, scrolling; the cursor, keys, the
// key translation into directions, the bell and checked allocation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cp437.h"
#include "files_backend.h"
#include "platform.h"
#include "stop.h"
#include "video.h"
#include "video_internal.h"

// Output calls turn a column and row into a cell number, with a negative row standing for currow,
// and store character and attribute words in grid. Rectangles and scrolling copy those same words
// about, so attributes travel with the text. Keys come in through getkey as one 16-bit code, which
// keydir turns into the direction held in dir. A buffer from saverect belongs to the caller until
// restorerect puts it back and frees it.
int16_t dir = 0;

namespace vnl::video {

int16_t currow = 0;
uint16_t grid[kCells];
CursorPos cursorpos;

// Only the cell number is checked, not the column, so a run wraps onto the next row: 4 cells from
// cell 78 end in columns 0 and 1 of row 1. The menu's clearing of the whole screen with one
// fillchar of kCells depends on this.
void fill(int first, int count, uint8_t ch, uint16_t attr) {
    const uint16_t cell = static_cast<uint16_t>(ch | attr << 8);
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        if (n >= 0 && n < kCells) grid[n] = cell;
    }
}

int rowof(int16_t y) {
    if (y < 0) y = currow;
    currow = y;
    return y;
}

namespace {

int cellno(int16_t x, int16_t y) {
    return rowof(y) * kCols + x;
}

// Writes `len` bytes of text from cell `first` in the normal attribute.
void put(int first, const char *text, int len) {
    for (int i = 0; i < len; ++i) {
        const int n = first + i;
        if (n >= 0 && n < kCells)
            grid[n] = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) | kNormal << 8);
    }
}

// Copies one row of `width` cells inside the rectangle column range.
void copyrow(int x, int from, int to, int width) {
    for (int i = 0; i < width; ++i) {
        const int c = x + i;
        // Columns are clipped here, since a wrapped cell number would touch the neighbouring row.
        if (c < 0 || c >= kCols) continue;
        if (from < 0 || from >= kRows || to < 0 || to >= kRows) continue;
        grid[to * kCols + c] = grid[from * kCols + c];
    }
}

// The printed form of numbers and dates is at most 19 characters of a
// 20-character work area; longer results (huge widths) are cut there rather
// than written past it.
constexpr int kWork = 20;

}  // namespace
}  // namespace vnl::video

using namespace vnl::video;

extern "C" {

void initvideo(void) {
    vnl::platform::start();
    fill(0, kCells, 0, kNormal);
}

void printstr(int16_t x, int16_t y, const char *text, int16_t length) {
    // Worked out before the length is tested, so even an empty text moves currow to its row.
    const int first = cellno(x, y);
    if (length > 0) put(first, text, length);
}

void printtext(int16_t x, int16_t y, const char *text) {
    const int first = cellno(x, y);
    put(first, text, static_cast<int>(std::strlen(text)));
}

void printint(int16_t x, int16_t y, int32_t value, int16_t width) {
    // A 32-bit value needs at most 11 characters: with the width kept
    // within the work area nothing is ever cut.
    char work[kWork];
    const int limit = kWork - 1;
    sprintint(work, value, static_cast<int16_t>(std::clamp<int>(width, -limit, limit)));
    printtext(x, y, work);
}

void printfloat(int16_t x, int16_t y, double value, int16_t width, int16_t decimals) {
    if (decimals > kWork - 2) decimals = kWork - 2;
    // The width counts only the places before the point. With 2 decimals, room is 19 - 3 = 16, and
    // sprintfloat adds the 3 back for a field of 19 characters plus the null.
    const int room = kWork - 1 - (decimals > 0 ? decimals + 1 : 0);
    width = static_cast<int16_t>(std::clamp<int>(width, -room, room));
    char text[400];  // the widest double in %f with 18 decimals fits
    sprintfloat(text, value, width, decimals);
    text[kWork - 1] = '\0';
    printtext(x, y, text);
}

void printdate(int16_t x, int16_t y, uint16_t date) {
    char work[kWork];
    sprintdate(work, date);
    printtext(x, y, work);
}

void sprintint(char *buffer, int32_t value, int16_t width) {
    char format[16];
    // The width is first printed into a format of its own: 5 gives "%5ld", and a negative width
    // aligns to the left.
    std::snprintf(format, sizeof format, "%%%dld", width);
    std::sprintf(buffer, format, static_cast<long>(value));
}

void sprintfloat(char *buffer, double value, int16_t width, int16_t decimals) {
    char format[24];
    // Width 4 with 2 decimals gives "%7.2lf", so 3.5 becomes three spaces and 3.50. The point then
    // stands at index 4, the width, where editfloat expects it.
    if (decimals > 0)
        std::snprintf(format, sizeof format, "%%%d.%dlf", width + decimals + 1, decimals);
    else
        std::snprintf(format, sizeof format, "%%%d.0lf", width);
    std::sprintf(buffer, format, value);
}

void sprintdate(char *buffer, uint16_t date) {
    // 43118 is 84 * 512 + 3 * 32 + 14 and prints as 14.03.84.
    std::sprintf(buffer, "%02d.%02d.%02d", date & 0x1F, (date >> 5) & 0x0F, date >> 9);
}

void cursor(int16_t x, int16_t y) {
    cursorpos.x = x;
    // Reads currow without changing it. Row 25 is stored as given, which is how the menu hides the
    // cursor.
    cursorpos.y = y < 0 ? currow : y;
}

int16_t getkey(void) {
    // Every key wait ends a unit of change of the data files.
    vnl::files::backend().keywait();
    const vnl::platform::Key k = vnl::platform::waitkey();
    if (k.ch != 0) return k.ch;
    // A key without a character has its scan code in the high byte: 0x48 becomes 0x4800, the up
    // entry in keydir.
    return static_cast<int16_t>(k.scan << 8);
}

void fillchar(int16_t x, int16_t y, int16_t count, int16_t character) {
    const int first = cellno(x, y);
    if (count > 0) fill(first, count, static_cast<uint8_t>(character), kNormal);
}

void printchar(int16_t x, int16_t y, int16_t character) {
    fillchar(x, y, 1, character);
}

void drawbox(int16_t x, int16_t y, int16_t width, int16_t height) {
    const int top = rowof(y);
    const int inner = width - 2;
    using namespace vnl::cp437;
    fill(top * kCols + x, 1, kBoxTopLeft, kNormal);
    fill(top * kCols + x + 1, inner, kBoxHorizontal, kNormal);
    fill(top * kCols + x + width - 1, 1, kBoxTopRight, kNormal);
    for (int r = top + 1; r < top + height - 1; ++r) {
        fill(r * kCols + x, 1, kBoxVertical, kNormal);
        fill(r * kCols + x + width - 1, 1, kBoxVertical, kNormal);
    }
    const int bottom = top + height - 1;
    fill(bottom * kCols + x, 1, kBoxBottomLeft, kNormal);
    fill(bottom * kCols + x + 1, inner, kBoxHorizontal, kNormal);
    fill(bottom * kCols + x + width - 1, 1, kBoxBottomRight, kNormal);
    // A following write with row -1 lands on the bottom frame line.
    currow = static_cast<int16_t>(bottom);
}

uint16_t *saverect(int16_t x, int16_t y, int16_t width, int16_t height) {
    const int top = rowof(y);
    const int w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    // The 2 extra bytes keep the request above zero for an empty rectangle.
    auto *buffer = static_cast<uint16_t *>(safealloc(static_cast<uint32_t>(w * h * 2 + 2)));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int n = (top + r) * kCols + x + c;
            buffer[r * w + c] = (n >= 0 && n < kCells) ? grid[n] : static_cast<uint16_t>(kNormal << 8);
        }
    return buffer;
}

// The buffer does not record its shape, so the position and size must be those given to saverect.
// It is freed here and can be restored only once.
void restorerect(int16_t x, int16_t y, int16_t width, int16_t height, uint16_t *buffer) {
    if (!buffer) return;
    const int top = rowof(y);
    const int w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int n = (top + r) * kCols + x + c;
            if (n >= 0 && n < kCells) grid[n] = buffer[r * w + c];
        }
    std::free(buffer);
}

void scrollup(int16_t x, int16_t y, int16_t width, int16_t height) {
    if (height <= 0) return;
    // Runs from the top down so that each row is read before it is overwritten: for y = 5 and
    // height 3, row 6 goes to 5, then 7 to 6, and row 7 is blanked.
    for (int r = y; r < y + height - 1; ++r) copyrow(x, r + 1, r, width);
    const int last = y + height - 1;
    fill(last * kCols + x, width, ' ', kNormal);
    currow = static_cast<int16_t>(last);
}

void scrolldown(int16_t x, int16_t y, int16_t width, int16_t height) {
    if (height <= 0) return;
    // Runs from the bottom up; the other order would repeat the top row all the way down.
    for (int r = y + height - 1; r > y; --r) copyrow(x, r - 1, r, width);
    fill(y * kCols + x, width, ' ', kNormal);
    currow = y;
}

void vnl_beep(void) {
    vnl::platform::ringbell();
}

void *safealloc(uint32_t size) {
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    void *p = std::malloc(size ? size : 1);
    if (!p) vnl::stop(vnl::Fault::outofmemory);
    return p;
}

int16_t keydir(int16_t key, int16_t flags) {
    // The position in this table is both the direction code and its bit in flags: 13 is code 0 and
    // bit 0, 0x4800 is code 2 and bit 2.
    static const int16_t keys[12] = {13,     27,     0x4800, 0x5000, 0x4B00, 0x4D00,
                                     0x4900, 0x5100, 0x4700, 0x4F00, 0x5200, 0x5300};
    // Reset on every call, so a typing key, or a direction key outside the mask, leaves -1 rather
    // than the previous direction.
    dir = -1;
    for (int16_t code = 0; code < 12; ++code)
        if (keys[code] == key) {
            if (flags & (1 << code)) dir = code;
            break;
        }
    return dir >= 0 ? 1 : 0;
}

}  // extern "C"
