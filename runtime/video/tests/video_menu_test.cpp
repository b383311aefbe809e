// Menus: placement and geometry of the boxes, the highlight bar, moving,
// choosing by digit, F-key and hotkey, submenus, and procedures run on a
// cleared screen that is restored exactly.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "video_test_support.h"

using namespace videotest;
using vnl::script::cell;
using vnl::script::text;

namespace {

// Names of the procedures run so far, in order. Menu procedures take no arguments, so they can
// report to a test only through globals; tests that run several cases clear the list between them.
std::vector<std::string> calls;
// The 80 x 25 cells as the latest procedure found them, row by row, with the attribute in the high
// byte and the character in the low one.
std::array<uint16_t, 2000> seenbyprocedure;

// Common body of the procedures. The screen is saved first, then spoiled with text and a moved
// cursor, so a menu that failed to restore either one would be noticed.
void note(const char *name) {
    calls.push_back(name);
    for (int n = 0; n < 2000; ++n) seenbyprocedure[size_t(n)] = cell(n % 80, n / 80);
    printtext(0, 0, "procedure output");
    cursor(5, 5);
}

void addvideo() {
    note("addvideo");
}
void editvideo() {
    note("editvideo");
}
void displayvideo() {
    note("displayvideo");
}
void removevideo() {
    note("removevideo");
}
void addcustomer() {
    note("addcustomer");
}
void entertransactions() {
    note("entertransactions");
}

// A table ends at the entry whose fields are all null. An item has either a submenu or a
// procedure, with null for the other.
const execmenuitem videos[] = {{"Add a Video", nullptr, addvideo},
                               {"Edit a Video", nullptr, editvideo},
                               {"Display a Video", nullptr, displayvideo},
                               {"Remove a Video", nullptr, removevideo},
                               {nullptr, nullptr, nullptr}};
const execmenuitem customers[] = {{"Add a Customer", nullptr, addcustomer}, {nullptr, nullptr, nullptr}};
const execmenuitem transactions[] = {{"Enter Transactions", nullptr, entertransactions},
                                     {nullptr, nullptr, nullptr}};
const execmenuitem top[] = {{"Videos", videos, nullptr},
                            {"Customers", customers, nullptr},
                            {"Transactions", transactions, nullptr},
                            {nullptr, nullptr, nullptr}};

// A table of `n` procedure items named by their number ("item 1", ...).
struct NumberedMenu {
    std::vector<std::string> texts;
    std::vector<execmenuitem> items;
    explicit NumberedMenu(int n, const std::string &prefix = "item ") {
        for (int i = 0; i < n; ++i) texts.push_back(prefix + std::to_string(i + 1));
        // The items point into the strings of `texts`, so that vector must be complete first: a
        // later push_back could move the strings and leave the pointers dangling. For the same
        // reason a copied NumberedMenu would still refer to the texts of its source.
        for (const auto &t : texts) items.push_back({t.c_str(), nullptr, addvideo});
        items.push_back({nullptr, nullptr, nullptr});
    }
};

struct Frame {
    int x, y, w, h;
};

// The frame drawn on screen whose top-left corner is at (x, y).
Frame frameat(int x, int y) {
    // Walks right along the top edge to the corner ┐ (191) and down the left edge to └ (192).
    // Without a corner the walk stops at the screen's edge.
    Frame f{x, y, 0, 0};
    while (x + f.w < 80 && (cell(x + f.w, y) & 0xFF) != 191) ++f.w;
    while (y + f.h < 25 && (cell(x, y + f.h) & 0xFF) != 192) ++f.h;
    // Offsets become sizes by adding one: a corner at column 25 of a box that starts at column 10
    // is 15 steps away, so the box is 16 wide. A missing corner yields a size that reaches beyond
    // the screen and so fails the comparison.
    return {x, y, f.w + 1, f.h + 1};
}

class Menus : public Screen {
  protected:
    // The base fixture is set up first; `calls` is global and would otherwise carry names over
    // from the test before.
    void SetUp() override {
        Screen::SetUp();
        calls.clear();
    }
    std::vector<uint16_t> snapshot() {
        std::vector<uint16_t> s;
        for (int n = 0; n < 2000; ++n) s.push_back(cell(n % 80, n / 80));
        return s;
    }
    // Runs the menu with the keys; `atwait` looks at the screen at each wait.
    void run(const execmenuitem *table, const Keys &keys, std::function<void(int)> atwait = nullptr,
             int x = -1) {
        // Waits are numbered from 0, and wait n shows the screen after n keys. The keys have to
        // end with the ESC that closes the outermost menu, because execmenu returns only then. The
        // zero width and height passed to it mean that there is no parent box.
        int wait = 0;
        vnl::script::setkeys(keys.codes);
        if (atwait) vnl::script::onwait([&] { atwait(wait++); });
        execmenu(table, static_cast<int16_t>(x), -1, 0, 0);
        EXPECT_EQ(vnl::script::keysleft(), 0u);
    }
    // Whether row y of the box at (bx, by) with longest text L is highlighted.
    static bool highlighted(int bx, int by, int L, int item) {
        // The bar covers the text and one blank on each side, but not the frame: for a box at
        // column 10 with L = 12 these are columns 11 to 24, with the frame at 10 and 25. One cell
        // without the reverse attribute 0x70 is enough to say no.
        for (int c = bx + 1; c <= bx + L + 2; ++c)
            if ((cell(c, by + 1 + item) >> 8) != 0x70) return false;
        return true;
    }
};

TEST_F(Menus, TopMenuAndSubmenuGeometry) {
    // The text fills columns 0 to 13, so the box at column 10 covers its last word. Restoring the
    // screen therefore has to bring back real characters, not just blanks.
    printtext(0, 6, "under the menu");
    const auto before = snapshot();
    run(top, Keys{'V', kEsc, kEsc}, [&](int wait) {
        if (wait == 0) {
            Frame f = frameat(10, 5);
            // The longest text, Transactions, has 12 characters: with a blank and a frame column
            // on each side that makes 16. Three items and two frame rows make 5.
            EXPECT_EQ(f.w, 16);
            EXPECT_EQ(f.h, 5);
            EXPECT_EQ(text(12, 6, 6), "Videos");
            EXPECT_EQ(text(12, 8, 12), "Transactions");
            EXPECT_EQ(text(11, 6, 14), " Videos       ");
            EXPECT_TRUE(highlighted(10, 5, 12, 0));
            EXPECT_FALSE(highlighted(10, 5, 12, 1));
            EXPECT_EQ(cell(10, 6) >> 8, 0x07) << "the frame keeps the normal attribute";
            EXPECT_EQ(vnl::script::cursory(), 25) << "the cursor is parked out of sight";
        } else if (wait == 1) {
            Frame f = frameat(18, 9);
            EXPECT_EQ(f.w, 19);
            EXPECT_EQ(f.h, 6);
            EXPECT_EQ(text(20, 12, 15), "Display a Video");
            EXPECT_TRUE(highlighted(18, 9, 15, 0));
        } else if (wait == 2) {
            EXPECT_EQ(cell(36, 14), 0x0700) << "ESC in the submenu restores what it covered";
            EXPECT_EQ(cell(18, 9) & 0xFF, 196) << "the parent's frame again";
            EXPECT_TRUE(highlighted(10, 5, 12, 0)) << "the parent's item stays highlighted";
        }
    });
    EXPECT_EQ(snapshot(), before) << "ESC in the top menu restores the screen";
}

TEST_F(Menus, Placement) {
    NumberedMenu five(5, "twenty character  #");  // 20 characters each
    NumberedMenu wide(1, std::string(75, 'w'));   // 76 characters
    NumberedMenu tall(23);
    NumberedMenu one(1);
    // x, y, w and h go to execmenu as they are: the place and size of the parent box, or a
    // negative x for a menu without one. mx and my tell where the top left corner must appear.
    // Centred, a box of 20 + 4 columns starts at (80 - 24) / 2 = 28; kept on the screen, it starts
    // at 80 - 24 = 56 and, being 7 rows high, at row 25 - 7 = 18.
    struct Case {
        const char *name;
        const execmenuitem *table;
        int x, y, w, h;
        int mx, my;
    } cases[] = {
        {"centred", five.items.data(), -2, 0, 0, 0, 28, 10},
        {"default place", one.items.data(), -1, -1, 0, 0, 10, 5},
        {"other negative x", one.items.data(), -7, 3, 3, 3, 10, 5},
        {"76 characters go to column 0", wide.items.data(), -1, 0, 0, 0, 0, 5},
        {"76 characters from a parent", wide.items.data(), 30, 2, 10, 4, 0, 5},
        {"23 items go to row 0", tall.items.data(), -1, 0, 0, 0, 10, 0},
        {"under a parent: 8 right, 4 down", one.items.data(), 10, 5, 16, 5, 18, 9},
        {"reaching past a wide parent", one.items.data(), 0, 0, 40, 3, 31, 2},
        {"no further right than the parent's edge", one.items.data(), 0, 0, 5, 20, 4, 18},
        {"kept on the screen", five.items.data(), 70, 20, 8, 4, 56, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        // Proves that the hook ran; a menu that returned without waiting would otherwise pass with
        // nothing compared.
        bool checked = false;
        vnl::script::setkeys({kEsc});
        vnl::script::onwait([&] {
            EXPECT_EQ(cell(c.mx, c.my) & 0xFF, 218);
            checked = true;
        });
        execmenu(c.table, static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.w),
                 static_cast<int16_t>(c.h));
        EXPECT_TRUE(checked);
    }
}

TEST_F(Menus, MovingTheHighlight) {
    // The keys run on the menu of three, and `item` counts from 0. In the third case four DOWNs
    // stop at item 2 and one UP leads to item 1, so moves beyond the end are not saved up.
    struct Case {
        Keys keys;
        int item;  // highlighted before the final ESC
    } cases[] = {
        {Keys{0x4800}, 0},                  // UP on the first item
        {Keys{0x5000, 0x5000, 0x5000}, 2},  // DOWN stops at the last
        {Keys{0x5000, 0x5000, 0x5000, 0x5000, 0x4800}, 1},
        {Keys{0x5100}, 2},                                       // PGDN
        {Keys{0x4F00, 0x4700}, 0},                               // END, HOME
        {Keys{0x4F00, 0x4900}, 0},                               // END, PGUP
        {Keys{0x5000, 0x4B00, 0x4D00, 0x5200, 0x5300, 'q'}, 1},  // no movement
    };
    for (const auto &c : cases) {
        initvideo();
        int last = -1;
        run(top, c.keys + Keys{kEsc}, [&](int) {
            // Searched afresh at every wait, so that after the run `last` holds the bar seen just
            // before the closing ESC. A second highlighted item at the same wait fails the inner
            // check.
            last = -1;
            for (int i = 0; i < 3; ++i)
                if (highlighted(10, 5, 12, i)) {
                    EXPECT_EQ(last, -1) << "one bar only";
                    last = i;
                }
        });
        EXPECT_EQ(last, c.item);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(Menus, ChoosingItems) {
    NumberedMenu twelve(12);
    NumberedMenu two(2);
    // The hotkey is the capital letter of a text, wherever it stands, and the typed letter may be
    // in either case. Two of these texts contain an X; the first one wins, so x runs addvideo.
    static const execmenuitem hot[] = {{"eXit", nullptr, addvideo},
                                       {"loweronly", nullptr, editvideo},
                                       {"second X", nullptr, displayvideo},
                                       {nullptr, nullptr, nullptr}};
    struct Case {
        const char *name;
        const execmenuitem *table;
        Keys keys;
        std::vector<std::string> calls;
    } cases[] = {
        {"3 in a menu of two does nothing", two.items.data(), Keys{'3'}, {}},
        {"2 runs the second item", videos, Keys{'2'}, {"editvideo"}},
        {"d runs Display a Video", videos, Keys{'d'}, {"displayvideo"}},
        {"D runs Display a Video", videos, Keys{'D'}, {"displayvideo"}},
        {"hotkey inside the text", hot, Keys{'x'}, {"addvideo"}},
        {"a text of lower-case letters has no hotkey", hot, Keys{'l', 'o'}, {}},
        {"F3 runs the third", videos, Keys{0x3D00}, {"displayvideo"}},
        {"RETURN runs the current item", videos, Keys{0x5000, 0x5000, 0x5000, kReturn}, {"removevideo"}},
        {"submenu hotkeys", top, Keys{'c', 'a', kEsc}, {"addcustomer"}},
        {"items stay current after running", videos, Keys{'r', kReturn}, {"removevideo", "removevideo"}},
        {"space has no item", videos, Keys{' '}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        calls.clear();
        // The appended ESC closes the outer menu. The submenu case has an ESC of its own, because
        // the submenu is still open after its procedure has run.
        run(c.table, c.keys + Keys{kEsc});
        EXPECT_EQ(calls, c.calls);
    }

    // F10 and 0 choose the tenth item: its procedure sees the bar on row 10.
    for (int key : {0x4400, int('0')}) {
        initvideo();
        calls.clear();
        int current = -1;
        // Wait 1 comes after the procedure has returned, so the bar is looked for in the redrawn
        // menu. The longest text is "item 12" with 7 characters, and the tenth item has index 9.
        run(twelve.items.data(), Keys{key, kEsc}, [&](int wait) {
            if (wait == 1)
                for (int i = 0; i < 12; ++i)
                    if (highlighted(10, 5, 7, i)) current = i;
        });
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(current, 9);
    }
}

TEST_F(Menus, ProcedureRunsOnAClearedScreenThatIsRestored) {
    printtext(0, 20, "something on the screen");
    std::vector<uint16_t> beforeproc;
    run(videos, Keys{'a', kEsc}, [&](int wait) {
        // Wait 0 is the menu before the key, wait 1 the menu after the procedure. Between the two,
        // `note` has written in the top row and put the cursor at (5, 5), so equal snapshots and a
        // cursor back on row 25 show a real restore.
        if (wait == 0) beforeproc = snapshot();
        if (wait == 1) {
            EXPECT_EQ(snapshot(), beforeproc) << "the screen is exactly as before the procedure";
            EXPECT_EQ(vnl::script::cursorx(), 0);
            EXPECT_EQ(vnl::script::cursory(), 25);
        }
    });
    ASSERT_EQ(calls, std::vector<std::string>{"addvideo"});
    // 0x0720 is a blank in the normal attribute. ASSERT stops at the first wrong cell, where
    // EXPECT could report up to 2000 of them.
    for (uint16_t c : seenbyprocedure) ASSERT_EQ(c, 0x0720) << "the procedure starts on blanks";
}

// With no items the box shrinks to its borders, 0 + 4 columns and 0 + 2 rows. RETURN, a digit and
// DOWN must find nothing to act on, and the menu stays open until ESC.
TEST_F(Menus, EmptyTableWaitsForEsc) {
    static const execmenuitem none[] = {{nullptr, nullptr, nullptr}};
    const auto before = snapshot();
    run(none, Keys{kReturn, '1', 0x5000, kEsc}, [&](int wait) {
        if (wait == 0) {
            Frame f = frameat(10, 5);
            EXPECT_EQ(f.w, 4);
            EXPECT_EQ(f.h, 2);
        }
    });
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
