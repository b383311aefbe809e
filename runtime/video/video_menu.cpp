// video_menu.cpp - pop-up menu trees: a framed list of items, one
// highlighted, chosen with the arrows, RETURN, digits, F-keys or a hotkey
// letter; an item opens a submenu or runs a procedure on a cleared screen.
#include <algorithm>
#include <cstring>

#include "video.h"
#include "video_internal.h"

using vnl::video::currow;

namespace {

using vnl::video::kCells;
using vnl::video::kCols;
using vnl::video::kNormal;
using vnl::video::kReverse;
using vnl::video::kRows;

constexpr int kAllDirections = 0xFFF;
// A menu box: a frame line and a blank on each side of the longest item,
// a frame line above and below the items.
constexpr int kBoxExtraWidth = 4;
constexpr int kBoxExtraHeight = 2;
// Where a menu without a parent goes: its top-left corner, or the centre
// of the screen for x = -2.
constexpr int kDefaultX = 10, kDefaultY = 5;
constexpr int kCentreX = 38, kCentreY = 12;
// The row that hides the cursor.
constexpr int16_t kHiddenRow = kRows;

struct Box {
    int x = 0, y = 0;  // top-left corner
    int items = 0;     // n
    int longest = 0;   // L
    int width() const { return longest + kBoxExtraWidth; }
    int height() const { return items + kBoxExtraHeight; }
};

Box measure(const execmenuitem *table) {
    Box b;
    for (const execmenuitem *item = table; item->text; ++item) {
        ++b.items;
        b.longest = std::max(b.longest, static_cast<int>(std::strlen(item->text)));
    }
    return b;
}

// Where the box goes: centred, at the default place, or overlapping the
// parent's box (x, y, width, height) shifted right and down.
void place(Box &b, int x, int y, int width, int height) {
    if (x == -2) {
        b.x = kCentreX - b.longest / 2;
        b.y = kCentreY - b.items / 2;
    } else if (x >= 0) {
        b.x = std::max(x + 8, x + width - b.longest - 3);
        b.x = std::min(b.x, x + width - 1);
        b.y = std::max(y + 4, y + height - b.items - 1);
        b.y = std::min(b.y, y + height - 1);
    } else {
        b.x = kDefaultX;
        b.y = kDefaultY;
    }
    // The whole box stays on the screen.
    b.x = std::max(0, std::min(b.x, kCols - kBoxExtraWidth - b.longest));
    b.y = std::max(0, std::min(b.y, kRows - kBoxExtraHeight - b.items));
}

// The first character of the text that is not a lower-case letter; -1 when
// there is none.
int hotkey(const char *text) {
    for (const char *p = text; *p; ++p)
        if (*p < 'a' || *p > 'z') return static_cast<unsigned char>(*p);
    return -1;
}

// One space, the item text, then spaces to L + 2 cells, in `attr`.
void bar(const Box &b, const execmenuitem *table, int i, uint16_t attr) {
    const int first = (b.y + 1 + i) * kCols + b.x + 1;
    vnl::video::fill(first, b.longest + 2, ' ', attr);
    const char *text = table[i].text;
    const int len = static_cast<int>(std::strlen(text));
    for (int c = 0; c < len; ++c) vnl::video::fill(first + 1 + c, 1, static_cast<uint8_t>(text[c]), attr);
    currow = static_cast<int16_t>(b.y + 1 + i);
}

// The item a key chooses directly, or -1.
int chosen(const execmenuitem *table, const Box &b, int16_t key) {
    int index = -1;
    if (key >= '1' && key <= '9') {
        index = key - '1';
    } else if (key == '0') {
        index = 9;
    } else if (key >= KC_F1 && key <= KC_F10 && key % 256 == 0) {
        index = (key - KC_F1) / 256;
    } else {
        int k = key;
        if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
        for (int i = 0; i < b.items; ++i)
            if (hotkey(table[i].text) == k) {
                index = i;
                break;
            }
    }
    return index < b.items ? index : -1;
}

void runprocedure(void (*procedure)(void)) {
    uint16_t *screen = saverect(0, 0, kCols, kRows);
    fillchar(0, 0, kCells, ' ');
    procedure();
    restorerect(0, 0, kCols, kRows, screen);
    cursor(0, kHiddenRow);
}

}  // namespace

extern "C" void execmenu(const execmenuitem *table, int16_t x, int16_t y, int16_t width, int16_t height) {
    Box b = measure(table);
    place(b, x, y, width, height);
    cursor(0, kHiddenRow);
    uint16_t *under = saverect(static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                               static_cast<int16_t>(b.width()), static_cast<int16_t>(b.height()));
    drawbox(static_cast<int16_t>(b.x), static_cast<int16_t>(b.y), static_cast<int16_t>(b.width()),
            static_cast<int16_t>(b.height()));
    for (int i = 0; i < b.items; ++i)
        printtext(static_cast<int16_t>(b.x + 2), static_cast<int16_t>(b.y + 1 + i), table[i].text);

    int current = 0;
    auto moveto = [&](int item) {
        if (item != current) bar(b, table, current, kNormal);
        current = item;
    };
    auto activate = [&] {
        const execmenuitem &item = table[current];
        if (item.submenu)
            execmenu(item.submenu, static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                     static_cast<int16_t>(b.width()), static_cast<int16_t>(b.height()));
        else if (item.procedure)
            runprocedure(item.procedure);
    };

    for (;;) {
        if (b.items > 0) bar(b, table, current, kReverse);
        const int16_t key = getkey();
        keydir(key, kAllDirections);
        if (dir == DIR_ESC) {
            restorerect(static_cast<int16_t>(b.x), static_cast<int16_t>(b.y), static_cast<int16_t>(b.width()),
                        static_cast<int16_t>(b.height()), under);
            return;
        }
        if (b.items == 0) continue;  // an empty menu only waits for ESC
        if (dir == DIR_RETURN) {
            activate();
            continue;
        }
        switch (dir) {
            case DIR_UP:
                if (current > 0) moveto(current - 1);
                break;
            case DIR_DOWN:
                if (current < b.items - 1) moveto(current + 1);
                break;
            case DIR_PGUP:
            case DIR_HOME:
                moveto(0);
                break;
            case DIR_PGDN:
            case DIR_END:
                moveto(b.items - 1);
                break;
            default:
                break;
        }
        const int pick = chosen(table, b, key);
        if (pick >= 0) {
            moveto(pick);
            bar(b, table, current, kReverse);
            activate();
        }
    }
}
