// The field editors, driven key by key: what the field shows at every key
// wait, what the variable holds at the end and the direction it ends with.
#include <cstring>
#include <vector>

#include "video_test_support.h"

using namespace videotest;
using vnl::script::text;

namespace {

// Scripted keys go into the number, float, date and text editors, and the outcome is read back
// from the screen text, the edited variable and dir. Tests of the intermediate states go through
// displays, which takes a snapshot of the field at each key wait; the table tests look only at the
// end state and call initvideo before each case, because their cases share one screen position.
// Expected dates come from packed, which does no checking, so the tests at the end can also hand
// impossible dates to the date functions.
constexpr int kAll = 0xFFF;

class Editors : public Screen {
  protected:
    // The field's text at every key wait, while `edit` runs on `keys`.
    template <class F>
    std::vector<std::string> displays(const Keys &keys, int x, int y, int width, F edit) {
        // One entry is added per key wait, before that key acts. The first entry is therefore the
        // untouched field, and the effect of the last key is missing, so callers check the final
        // text themselves.
        std::vector<std::string> seen;
        vnl::script::setkeys(keys.codes);
        vnl::script::onwait([&] { seen.push_back(text(x, y, width)); });
        edit();
        // Catches an editor that closes before it has read the whole script.
        EXPECT_EQ(vnl::script::keysleft(), 0u) << "keys left unread";
        return seen;
    }
};

// The first digit replaces the old value instead of extending it: 5 becomes 1, then 12. Two
// backspaces empty the field, and a third, with nothing left to delete, brings back the starting
// 5, which RETURN then stores.
TEST_F(Editors, EditLongEntersFromTheRightAndBackspaceRestores) {
    int32_t v = 5;
    auto seen = displays(Keys{'1', '2', kBackspace, kBackspace, kBackspace, kReturn}, 30, 7, 4,
                         [&] { editlong(&v, 4, 30, 7, DF_RETURN); });
    EXPECT_EQ(seen, (std::vector<std::string>{"   5", "   1", "  12", "   1", "    ", "   5"}));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(dir, DIR_RETURN);
    EXPECT_EQ(text(30, 7, 4), "   5");
    // After the edit the cursor is at the left column of the field, not behind the last digit.
    EXPECT_EQ(vnl::script::cursorx(), 30);
    EXPECT_EQ(vnl::script::cursory(), 7);
}

TEST_F(Editors, WholeNumberEditors) {
    struct Case {
        const char *name;
        int32_t start;
        int width;
        Keys keys;
        // Cursor keys are written as scan code times 256, so 0x5000 is Down and 0x4800 is Up.
        int mask;
        int32_t result;
        // The expected dir as a number: in these cases 0 goes with RETURN, 1 with ESC and 3 with
        // Down.
        int dir;
        // The field as it must look after the edit, right-aligned. Its length also sets how many
        // columns are compared, so the leading blanks matter.
        const char *shown;
    } cases[] = {
        {"fourth digit ignored", 0, 3, Keys("1234") + Keys{kReturn}, DF_RETURN, 123, 0, "123"},
        {"typing replaces a negative", -3, 2, Keys{'7', kReturn}, DF_RETURN, 7, 0, " 7"},
        {"ESC stores what is typed", 10, 4, Keys{'9', kEsc}, DF_ESC, 9, 1, "   9"},
        {"RETURN outside the mask is ignored", 1, 3, Keys{kReturn, '4', kEsc}, DF_ESC, 4, 1, "  4"},
        {"empty field stores 0", 77, 3, Keys{'1', kBackspace, 0x5000}, DF_DOWN, 0, 3, "  0"},
        {"letters and arrows outside the mask ignored", 5, 3, Keys{'a', 0x4800, '-', '8', kReturn}, DF_RETURN,
         8, 0, "  8"},
        {"value wider than the field", 123456, 3, Keys{'4', '2', kReturn}, DF_RETURN, 42, 0, " 42"},
        {"beyond 32 bits keeps the largest value", 0, 12, Keys("999999999999") + Keys{kReturn}, DF_RETURN,
         2147483647, 0, "  2147483647"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        int32_t v = c.start;
        withkeys(c.keys,
                 [&] { editlong(&v, static_cast<int16_t>(c.width), 10, 3, static_cast<int16_t>(c.mask)); });
        EXPECT_EQ(v, c.result);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(text(10, 3, static_cast<int>(std::strlen(c.shown))), c.shown);
    }
}

TEST_F(Editors, ByteAndShortStoreTheirLowBits) {
    signed char b = -3;
    withkeys(Keys{'7', kReturn}, [&] { editbyte(&b, 2, 0, 0, DF_RETURN); });
    EXPECT_EQ(b, 7);
    b = 100;
    // 300 is 256 + 44, so the signed char ends up with 44.
    withkeys(Keys{'3', '0', '0', kReturn}, [&] { editbyte(&b, 3, 0, 0, DF_RETURN); });
    EXPECT_EQ(b, 44) << "300 keeps its low 8 bits";
    int16_t s = -1234;
    // ESC with nothing typed must leave the value alone, even though -1234 needs five characters
    // and the field has four.
    withkeys(Keys{kEsc}, [&] { editshort(&s, 4, 0, 1, DF_ESC); });
    EXPECT_EQ(s, -1234);
    withkeys(Keys{'9', '8', '7', '6', kReturn}, [&] { editshort(&s, 4, 0, 1, DF_RETURN); });
    EXPECT_EQ(s, 9876);
}

// Width 3 and 2 decimals take 3 + 1 + 2 = 6 columns. The point is on display from the first digit,
// so typing it changes nothing visible and only moves entry to the decimals. These fill from the
// left, and the missing zero appears once RETURN redraws 4.2 as 4.20.
TEST_F(Editors, EditFloatWholeAndDecimalParts) {
    double v = 1.5;
    auto seen =
        displays(Keys{'4', '.', '2', kReturn}, 10, 9, 6, [&] { editfloat(&v, 3, 2, 10, 9, DF_RETURN); });
    EXPECT_EQ(seen, (std::vector<std::string>{"  1.50", "  4.  ", "  4.  ", "  4.2 "}));
    EXPECT_DOUBLE_EQ(v, 4.2);
    EXPECT_EQ(text(10, 9, 6), "  4.20");
}

TEST_F(Editors, FloatEditors) {
    struct Case {
        const char *name;
        double start;
        // The width counts whole digits only; the point and the decimals come on top. With 0
        // decimals there is no point at all, so width 3 shows 12 in three columns.
        int width, decimals;
        Keys keys;
        double result;
        const char *shown;
    } cases[] = {
        {"point first shows zero", 7.25, 3, 2, Keys{'.', '5', kReturn}, 0.5, "  0.50"},
        {"point ignored without decimals", 3, 3, 0, Keys{'1', '.', '2', kReturn}, 12, " 12"},
        {"decimals beyond the count ignored", 0, 2, 2, Keys("1.234") + Keys{kReturn}, 1.23, " 1.23"},
        {"backspace in the decimals", 0, 2, 2, Keys{'1', '.', '2', kBackspace, '7', kReturn}, 1.7, " 1.70"},
        {"backspace back into the whole part", 0, 2, 2, Keys{'1', '.', kBackspace, '2', kReturn}, 12,
         "12.00"},
        {"backspace with nothing typed restores", 2.5, 2, 1, Keys{'9', kBackspace, kBackspace, kReturn}, 2.5,
         " 2.5"},
        {"whole digits limited to the width", 0, 2, 1, Keys("123") + Keys{kReturn}, 12, "12.0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        double v = c.start;
        withkeys(c.keys, [&] {
            editfloat(&v, static_cast<int16_t>(c.width), static_cast<int16_t>(c.decimals), 10, 3, DF_RETURN);
        });
        // Compares with a small tolerance, as a value put together from typed digits need not be
        // the exact double of the literal.
        EXPECT_DOUBLE_EQ(v, c.result);
        EXPECT_EQ(text(10, 3, static_cast<int>(std::strlen(c.shown))), c.shown);
    }
}

// Day in bits 0 to 4, month in bits 5 to 8, year from bit 9 up: 24.12.91 is 91 * 512 + 12 * 32 +
// 24 = 47000. Nothing is range-checked, so a day above 31 or a month above 15 would spill into the
// next part, and a year above 127 does not fit in 16 bits.
uint16_t packed(int d, int m, int y) {
    return static_cast<uint16_t>(y * 512 + m * 32 + d);
}

TEST_F(Editors, EditDateTemplate) {
    uint16_t d = BLANKDATE;
    auto seen = displays(Keys{'7', '.', kReturn}, 30, 10, 8, [&] {
        // The refused RETURN leaves the editor open and asking for a fourth key that the script
        // does not have. The exception is the expected way out; it is caught inside the lambda so
        // that displays can still return the four snapshots.
        try {
            editdate(&d, 30, 10, DF_RETURN);
        } catch (const vnl::script::OutOfKeys &) {
        }
    });
    // 07.__.__ is refused (month 0): the bell, and the starting date again.
    EXPECT_EQ(seen, (std::vector<std::string>{"01.01.80", "7 .  .  ", "07.  .  ", "01.01.80"}));
    EXPECT_EQ(vnl::script::bells(), 1);
    EXPECT_EQ(d, BLANKDATE);
}

// A refused date reopens the editor with the starting date, so those cases need a second RETURN to
// get out. Day and month must be checked before packing: 45.01.92 packed unchecked would read as
// 13.02.92, and 01.17.91 as 01.01.92, both valid. After two digits the editor skips the point
// itself and swallows one typed point, so 14..84 spends its second point on the month and gives
// 14.01.84, while in 1..84 the first point completes the day.
TEST_F(Editors, DateEditor) {
    struct Case {
        const char *name;
        uint16_t start;
        Keys keys;
        uint16_t result;
        int bells;
        const char *shown;
    } cases[] = {
        {"RETURN keeps the blank date", BLANKDATE, Keys{kReturn}, BLANKDATE, 0, "01.01.80"},
        {"digits fill the template, then are ignored", BLANKDATE, Keys("24129155") + Keys{kReturn},
         packed(24, 12, 91), 0, "24.12.91"},
        {"points complete day and month", BLANKDATE, Keys(".3.92") + Keys{kReturn}, packed(1, 3, 92), 0,
         "01.03.92"},
        {"single month digit gets its zero", BLANKDATE, Keys("156.01") + Keys{kReturn}, packed(15, 6, 1), 0,
         "15.06.01"},
        {"31 February refused, editor stays open", packed(2, 3, 4), Keys("310293") + Keys{kReturn, kReturn},
         packed(2, 3, 4), 1, "02.03.04"},
        {"29.02.92 accepted", BLANKDATE, Keys("290292") + Keys{kReturn}, packed(29, 2, 92), 0, "29.02.92"},
        {"29.02.93 refused", BLANKDATE, Keys("290293") + Keys{kReturn, kReturn}, BLANKDATE, 1, "01.01.80"},
        {"29.02.00 refused", BLANKDATE, Keys("290200") + Keys{kReturn, kReturn}, BLANKDATE, 1, "01.01.80"},
        {"45.01.92 refused", BLANKDATE, Keys("450192") + Keys{kReturn, kReturn}, BLANKDATE, 1, "01.01.80"},
        {"01.17.91 refused", BLANKDATE, Keys("011791") + Keys{kReturn, kReturn}, BLANKDATE, 1, "01.01.80"},
        {"backspace steps over the points", BLANKDATE,
         Keys("2412") + Keys{kBackspace, kBackspace, kBackspace} + Keys("10399") + Keys{kReturn},
         packed(21, 3, 99), 0, "21.03.99"},
        {"backspace at the start restores", packed(5, 5, 55), Keys{'1', kBackspace, kBackspace, kReturn},
         packed(5, 5, 55), 0, "05.05.55"},
        {"points typed as written after two digits", BLANKDATE, Keys("14.03.84") + Keys{kReturn},
         packed(14, 3, 84), 0, "14.03.84"},
        {"a second point after two digits fills the month", BLANKDATE, Keys("14..84") + Keys{kReturn},
         packed(14, 1, 84), 0, "14.01.84"},
        {"only the digits' own skip takes the point", BLANKDATE, Keys("1..84") + Keys{kReturn},
         packed(1, 1, 84), 0, "01.01.84"},
        {"blank year reads as year 0", BLANKDATE, Keys("0101") + Keys{kReturn}, packed(1, 1, 0), 0,
         "01.01.00"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        uint16_t d = c.start;
        withkeys(c.keys, [&] { editdate(&d, 5, 2, DF_RETURN); });
        EXPECT_EQ(d, c.result);
        // The count is per case: a refused date rings once, and the accepted date after it must
        // show 0 again.
        EXPECT_EQ(vnl::script::bells(), c.bells);
        EXPECT_EQ(text(5, 2, 8), c.shown);
        EXPECT_EQ(dir, DIR_RETURN);
    }
}

TEST_F(Editors, EditStrOverwritesFromTheLeft) {
    // Text fields have a fixed length, are padded with blanks and carry no terminating zero. The
    // array holds exactly 20 characters, and every comparison has to pass the length.
    char field[20];
    std::memcpy(field, "Jones               ", 20);
    printstr(30, 6, field, 20);
    auto seen = displays(Keys{'A', kBackspace, kBackspace, kReturn}, 30, 6, 20,
                         [&] { editstr(field, 20, 30, 6, DF_RETURN); });
    EXPECT_EQ(seen, (std::vector<std::string>{"Jones               ", "A                   ",
                                              "                    ", "Jones               "}));
    EXPECT_EQ(std::string(field, 20), "Jones               ");
}

TEST_F(Editors, TextEditor) {
    struct Case {
        const char *name;
        // The length of this text is also the width of the field, so "abc" gives a three-character
        // field that takes only wxy of wxyz.
        const char *start;
        Keys keys;
        int mask;
        const char *result;
        int dir;
    } cases[] = {
        {"typed text replaces the field", "abcdef", Keys("xy") + Keys{kReturn}, DF_RETURN, "xy    ", 0},
        {"keys outside 32..126 ignored", "abcdef", Keys{130, 'q', 9, 200, kReturn}, DF_RETURN, "q     ", 0},
        {"full field ignores more", "abc", Keys("wxyz") + Keys{kReturn}, DF_RETURN, "wxy", 0},
        {"ESC keeps the typed text", "abcdef", Keys{'z', kEsc}, DF_ESC, "z     ", 1},
        {"RETURN outside the mask is ignored", "abcdef", Keys{kReturn, 'k', 0x5000}, DF_DOWN, "k     ", 3},
        {"backspace blanks the last character", "abcdef", Keys{'1', '2', kBackspace, '3', kReturn}, DF_RETURN,
         "13    ", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        initvideo();
        const int len = static_cast<int>(std::strlen(c.start));
        char field[16];
        std::memcpy(field, c.start, static_cast<size_t>(len));
        withkeys(c.keys,
                 [&] { editstr(field, static_cast<int16_t>(len), 4, 4, static_cast<int16_t>(c.mask)); });
        EXPECT_EQ(std::string(field, static_cast<size_t>(len)), c.result);
        EXPECT_EQ(text(4, 4, len), c.result) << "the screen shows the field";
        EXPECT_EQ(dir, c.dir);
    }
}

// Both edits must land on row 17, so the first one may not leave currow changed for the second.
TEST_F(Editors, RowMinusOneEditsOnTheCurrentRow) {
    currow = 17;
    int32_t v = 3;
    withkeys(Keys{'8', kReturn}, [&] { editlong(&v, 2, 40, -1, DF_RETURN); });
    EXPECT_EQ(text(40, 17, 2), " 8");
    char f[3] = {'a', 'b', 'c'};
    withkeys(Keys{'z', kReturn}, [&] { editstr(f, 3, 50, -1, DF_RETURN); });
    EXPECT_EQ(text(50, 17, 3), "z  ");
}

// Every day and month here fits its bits, so even month 13 reaches validdate as 13. Year 0 is not
// a leap year, while 4 and 92 are; 127 is the largest year the seven bits hold.
TEST(Dates, Validity) {
    struct Case {
        int d, m, y;
        int valid;
    } cases[] = {
        {29, 2, 92, 1},  {29, 2, 93, 0}, {29, 2, 0, 0},  {28, 2, 0, 1}, {31, 4, 91, 0}, {30, 4, 91, 1},
        {31, 12, 99, 1}, {0, 5, 91, 0},  {1, 13, 91, 0}, {1, 1, 80, 1}, {29, 2, 4, 1},  {31, 1, 127, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validdate(packed(c.d, c.m, c.y)), c.valid) << c.d << "." << c.m << "." << c.y;
}

TEST(Dates, Functions) {
    EXPECT_EQ(makedate(24, 12, 91), packed(24, 12, 91));
    EXPECT_EQ(makedate(24, 12, 1991), packed(24, 12, 91)) << "a four-digit year keeps two digits";
    // 0 serves as the "no date" result here and in atodate and parsedate. It cannot be mistaken
    // for a real date, since its day and month are both 0.
    EXPECT_EQ(makedate(31, 2, 91), 0) << "no such date";
    EXPECT_EQ(dateday(packed(24, 12, 91)), 24);
    EXPECT_EQ(datemonth(packed(24, 12, 91)), 12);
    EXPECT_EQ(dateyear(packed(24, 12, 91)), 91);
    EXPECT_EQ(atodate("24.12.91"), packed(24, 12, 91));
    EXPECT_EQ(atodate(" 1. 3.92"), packed(1, 3, 92));
    EXPECT_EQ(atodate("45.01.92"), 0);
    EXPECT_EQ(atodate("01.1"), packed(1, 1, 0)) << "a short text reads no further than its end";
    EXPECT_EQ(parsedate("24.12.91"), packed(24, 12, 91));
    EXPECT_EQ(parsedate("  .  .  "), 0);
}

}  // namespace
