// The cell grid: number and date formatting, the current row, boxes, saved
// rectangles, scrolling, the key translation.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "video_test_support.h"

using namespace videotest;
using vnl::script::cell;
using vnl::script::text;

namespace {

// An empty fixture of its own gives the cell grid tests a shared suite name over Screen. They
// count on a grid where an unwritten cell reads 0x0700, while the plain TEST cases need no grid.
class ScreenOps : public Screen {};

TEST(Formatting, Integers) {
    // The width is a minimum, so 123456 in width 3 keeps all six digits, and a negative width pads
    // on the right. The smallest value is spelled as a subtraction because 2147483648 does not fit
    // an int.
    struct Case {
        int32_t value;
        int width;
        const char *text;
    } cases[] = {
        {42, 4, "  42"}, {-42, 4, " -42"}, {123456, 3, "123456"},
        {0, 1, "0"},     {0, 0, "0"},      {-2147483647 - 1, 3, "-2147483648"},
        {7, -3, "7  "},  {99, 2, "99"},
    };
    for (const auto &c : cases) {
        char buf[64];
        sprintint(buf, c.value, static_cast<int16_t>(c.width));
        EXPECT_STREQ(buf, c.text) << c.value << " width " << c.width;
    }
}

TEST(Formatting, Floats) {
    struct Case {
        double value;
        // The width covers only the places before the point: 3.5 with 3 and 2 takes 3 + 1 + 2 = 6
        // characters. Without decimals the point goes too, and negative decimals count as none, so
        // 2.5 becomes "2".
        int width, decimals;
        const char *text;
    } cases[] = {
        {3.5, 3, 2, "  3.50"}, {12.25, 3, 0, " 12"}, {1234.5, 2, 1, "1234.5"}, {-1.25, 2, 2, "-1.25"},
        {0.0, 3, 2, "  0.00"}, {2.5, 1, -1, "2"},    {9.999, 2, 2, "10.00"},
    };
    for (const auto &c : cases) {
        char buf[64];
        sprintfloat(buf, c.value, static_cast<int16_t>(c.width), static_cast<int16_t>(c.decimals));
        EXPECT_STREQ(buf, c.text) << c.value << " " << c.width << "." << c.decimals;
    }
}

TEST(Formatting, Dates) {
    struct Case {
        // A date packs as year * 512 + month * 32 + day. 0xA021 is 80 * 512 + 1 * 32 + 1, hence
        // 01.01.80. Zero is printed as it stands, not rejected.
        uint16_t date;
        const char *text;
    } cases[] = {
        {0xA021, "01.01.80"},
        {static_cast<uint16_t>(91 * 512 + 12 * 32 + 24), "24.12.91"},
        {0, "00.00.00"},
        {static_cast<uint16_t>(5 * 512 + 2 * 32 + 29), "29.02.05"},
    };
    for (const auto &c : cases) {
        char buf[16];
        sprintdate(buf, c.date);
        EXPECT_STREQ(buf, c.text);
    }
}

// The sized forms write the same text as far as the target holds it, and
// the null only where there is room: the bytes after the target keep their
// marks.
TEST(Formatting, SizedFormsStayInsideTheirTarget) {
    struct Case {
        const char *what;
        int size;
        std::function<void(char *, int)> format;
        // Where the null is expected, it is written out in the literal and counted in the size: "
        // 42" and its null make 7.
        const char *stored;  // the size bytes the target holds afterwards
    } cases[] = {
        {"int that fits with its null", 7, [](char *b, int n) { sprintintn(b, n, 42, 6); }, "    42\0"},
        {"int of the target's width", 6, [](char *b, int n) { sprintintn(b, n, 42, 6); }, "    42"},
        {"int wider than the target", 4, [](char *b, int n) { sprintintn(b, n, 123456789, 6); }, "1234"},
        {"int into str 0", 0, [](char *b, int n) { sprintintn(b, n, 5, 30000); }, ""},
        {"huge width", 3, [](char *b, int n) { sprintintn(b, n, 5, 32767); }, "   "},
        {"float", 6, [](char *b, int n) { sprintfloatn(b, n, 3.5, 3, 2); }, "  3.50"},
        {"float too wide", 5, [](char *b, int n) { sprintfloatn(b, n, 1e18, 2, 2); }, "10000"},
        {"float of huge decimals", 4, [](char *b, int n) { sprintfloatn(b, n, 1.5, 1, 30000); }, "1.50"},
        {"date", 9, [](char *b, int n) { sprintdaten(b, n, 0xA021); }, "01.01.80\0"},
        {"date into str 6", 6, [](char *b, int n) { sprintdaten(b, n, 0xA021); }, "01.01."},
    };
    for (const auto &c : cases) {
        char buf[48];
        std::memset(buf, '#', sizeof buf);
        c.format(buf, c.size);
        // Both strings are built with an explicit length, so a stored null is compared like any
        // other byte instead of ending the comparison.
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.size)),
                  std::string(c.stored, static_cast<std::size_t>(c.size)))
            << c.what;
        EXPECT_EQ(std::string(buf + c.size, sizeof buf - static_cast<std::size_t>(c.size)),
                  std::string(sizeof buf - static_cast<std::size_t>(c.size), '#'))
            << c.what << ": written past the target";
    }
}

// A conversion reads the text within its size, not the bytes after it.
TEST(Conversions, StopAtTheSizeOfTheText) {
    // The number starts at offset 0, the decimal at 7 and the date at 11, with no null between
    // them, so only the size can stop a conversion early.
    const char fields[] = "123456 7.5x31.12.99";
    EXPECT_EQ(atoin(fields, 3), 123);
    EXPECT_EQ(atoin(fields, 0), 0);
    // The seventh byte is the space, which ends the number although the size would allow more.
    EXPECT_EQ(atoin(fields, 7), 123456);
    EXPECT_DOUBLE_EQ(atofn(fields + 7, 2), 7.0);
    EXPECT_DOUBLE_EQ(atofn(fields + 7, 3), 7.5);
    EXPECT_EQ(atodaten(fields + 11, 8), atodate("31.12.99"));
    EXPECT_EQ(atodaten(fields + 11, 5), atodate("31.12")) << "the year is not read";
    const char nulled[] = {'4', '2', '\0', '9'};
    EXPECT_EQ(atoin(nulled, 4), 42) << "a null still ends the text";
}

// Computed lengths and the division calls of generated expressions.
TEST(Arithmetic, LengthsAndDivisionsAreDefined) {
    // The length is cut to a whole number and held between 0 and the maximum. 1e300 fits no
    // integer type, so the limit has to apply before the conversion.
    EXPECT_EQ(textlength(5, 10), 5);
    EXPECT_EQ(textlength(50, 10), 10);
    EXPECT_EQ(textlength(-3, 10), 0);
    EXPECT_EQ(textlength(2.9, 10), 2);
    EXPECT_EQ(textlength(1e300, 10), 10);
    struct Case {
        // In each case quotient * b + remainder gives a back: -7 by 2 is -3 * 2 - 1. Division by
        // zero yields quotient 0 and remainder a. INT32_MIN by -1 keeps INT32_MIN, since the true
        // quotient does not fit; plain C++ division leaves both cases undefined.
        int32_t a, b, quotient, remainder;
    } cases[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},
        {7, 0, 0, 7},
        {0, 0, 0, 0},
        {-5, -1, 5, 0},
        {INT32_MIN, -1, INT32_MIN, 0},
        {INT32_MIN, 0, 0, INT32_MIN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vnldiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(vnlmod(c.a, c.b), c.remainder) << c.a << " % " << c.b;
    }
}

TEST_F(ScreenOps, NegativeRowMeansCurrentRow) {
    // This call makes row 7 current, which the -1 in the next call then picks up.
    printstr(10, 7, "Title", 5);
    printint(30, -1, 42, 4);
    EXPECT_EQ(text(30, 7, 4), "  42");
    EXPECT_EQ(currow, 7);

    printtext(0, 20, "x");
    cursor(56, -1);
    EXPECT_EQ(vnl::script::cursorx(), 56);
    EXPECT_EQ(vnl::script::cursory(), 20);
    EXPECT_EQ(currow, 20);
    cursor(0, 25);
    EXPECT_EQ(vnl::script::cursory(), 25);
    EXPECT_EQ(currow, 20) << "cursor does not store its row";

    printfloat(5, -1, 3.5, 3, 2);
    printdate(20, -1, BLANKDATE);
    EXPECT_EQ(text(5, 20, 6), "  3.50");
    EXPECT_EQ(text(20, 20, 8), "01.01.80");
}

TEST_F(ScreenOps, WritesUseTheNormalAttributeAndWrapRows) {
    // The codes above 127 check that a signed char does not spill into the attribute byte: 130
    // must give 0x0782.
    const char chars[] = {'A', static_cast<char>(130), static_cast<char>(219), '\0', 'B'};
    // Only two cells are left in row 3, so the other three characters continue in row 4, yet the
    // current row stays the one passed in.
    printstr(78, 3, chars, 5);
    EXPECT_EQ(cell(78, 3), 0x0741);
    EXPECT_EQ(cell(79, 3), 0x0782);
    EXPECT_EQ(cell(0, 4), 0x07DB);
    EXPECT_EQ(cell(1, 4), 0x0700) << "a NUL byte is written as character 0";
    EXPECT_EQ(cell(2, 4), 0x0742);
    EXPECT_EQ(currow, 3);

    fillchar(10, 10, 3, 200);
    EXPECT_EQ(cell(12, 10), 0x07C8);
    EXPECT_EQ(cell(13, 10), 0x0700);
    // Calls that write nothing still set the current row, as the check for 12 below shows.
    printstr(0, 12, "zzz", 0);
    fillchar(0, 12, -1, 'q');
    EXPECT_EQ(cell(0, 12), 0x0700) << "length 0 or less writes nothing";
    EXPECT_EQ(currow, 12);
}

TEST_F(ScreenOps, InitClearsToZeroAndFillBlanksWholeScreen) {
    printtext(3, 3, "abc");
    initvideo();
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(cell(x, y), 0x0700);
    // A value other than 0 is set first, so the last check proves that the fill stored its row.
    // The 2000 cells are 80 * 25.
    currow = 9;
    fillchar(0, 0, 2000, ' ');
    EXPECT_EQ(cell(0, 0), 0x0720);
    EXPECT_EQ(cell(79, 24), 0x0720);
    EXPECT_EQ(currow, 0);
}

TEST_F(ScreenOps, WritesPastTheLastCellAreDropped) {
    printtext(78, 24, "abcdef");
    EXPECT_EQ(text(78, 24, 2), "ab");
    // Row 24 takes 80 of the 500 characters and the remaining 420 are dropped.
    fillchar(0, 24, 500, 'x');  // runs off the end; nothing wraps to the top
    EXPECT_EQ(cell(0, 0), 0x0700);
}

TEST_F(ScreenOps, DrawBox) {
    drawbox(2, 1, 5, 4);
    EXPECT_EQ(text(2, 1, 5), "\xDA\xC4\xC4\xC4\xBF");
    // The inside cells hold character 0, which text() returns as spaces; the check on the cell
    // itself tells the two apart.
    EXPECT_EQ(text(2, 2, 5), std::string("\xB3") + "   " + "\xB3");
    EXPECT_EQ(cell(3, 2), 0x0700) << "the inside is not touched";
    EXPECT_EQ(text(2, 3, 1), "\xB3");
    EXPECT_EQ(text(2, 4, 5), "\xC0\xC4\xC4\xC4\xD9");
    EXPECT_EQ(cell(2, 4) >> 8, 0x07);
    EXPECT_EQ(currow, 4);
}

TEST_F(ScreenOps, SaveAndRestoreRectangle) {
    printtext(0, 5, "0123456789");
    printtext(0, 6, "abcdefghij");
    // The cells are saved row by row: indexes 0 to 2 hold "234" and 3 to 5 hold "cde".
    uint16_t *saved = saverect(2, 5, 3, 2);
    EXPECT_EQ(currow, 5);
    EXPECT_EQ(saved[0], 0x0700 | '2');
    EXPECT_EQ(saved[5], 0x0700 | 'e');
    fillchar(0, 0, 2000, '#');
    restorerect(2, 5, 3, 2, saved);  // frees the buffer
    EXPECT_EQ(text(1, 5, 5), "#234#");
    EXPECT_EQ(text(1, 6, 5), "#cde#");
}

TEST_F(ScreenOps, ScrollUpAndDown) {
    // Row r starts with the letter 'A' + r, so row 13 has N and row 24 has Y, and each letter
    // tells where its row went.
    for (int r = 0; r < 25; ++r) printtext(0, static_cast<int16_t>(r), std::string(1, char('A' + r)).c_str());

    scrollup(0, 13, 80, 1);
    EXPECT_EQ(text(0, 13, 1), " ") << "a 1-row scroll only blanks the row";
    EXPECT_EQ(text(0, 14, 1), "O");
    EXPECT_EQ(currow, 13);

    // Rows 13 to 23 move down one, Y is lost and row 13 is blanked. The current row becomes the
    // blanked one: the top here, the bottom after scrollup.
    scrolldown(0, 13, 80, 12);
    EXPECT_EQ(currow, 13);
    EXPECT_EQ(text(0, 24, 1), "X") << "row 24 receives the former row 23";
    EXPECT_EQ(text(0, 14, 1), " ");
    EXPECT_EQ(text(0, 13, 80), std::string(80, ' '));

    scrollup(0, 20, 80, 5);
    EXPECT_EQ(text(0, 20, 1), "U");
    EXPECT_EQ(text(0, 23, 1), "X");
    EXPECT_EQ(text(0, 24, 1), " ");
    EXPECT_EQ(currow, 24);

    // Only the rectangle's columns move.
    printtext(0, 2, "ab");
    printtext(0, 3, "cd");
    scrollup(1, 2, 1, 2);
    EXPECT_EQ(text(0, 2, 2), "ad");
    EXPECT_EQ(text(0, 3, 2), "c ");

    printtext(0, 8, "row8");
    scrolldown(0, 8, 80, 0);
    EXPECT_EQ(text(0, 8, 4), "row8") << "height 0 changes nothing";
}

TEST(KeyTranslation, KeyDir) {
    struct Case {
        // The mask holds one bit per accepted key. 4095 accepts all twelve, while 2047 lacks the
        // highest, which is DEL. A key outside the mask gives result 0 and dir -1.
        int key, mask, result, dir;
    } cases[] = {
        {13, 0, 0, -1},          {13, DF_RETURN, 1, DIR_RETURN},   {0x4800, DF_UP, 1, DIR_UP},
        {65, 4095, 0, -1},       {27, DF_ESC | DF_UP, 1, DIR_ESC}, {0x5300, 4095, 1, DIR_DEL},
        {0x5300, 2047, 0, -1},   {0x4F00, DF_END, 1, DIR_END},     {0x3B00, 4095, 0, -1},
        {0x5100, DF_PGDN, 1, 7}, {0x4B00, DF_RIGHT, 0, -1},        {0x4D00, DF_RIGHT, 1, 5},
    };
    for (const auto &c : cases) {
        // The 99 shows that keydir also sets dir when it refuses a key, rather than leaving the
        // old value.
        dir = 99;
        EXPECT_EQ(keydir(static_cast<int16_t>(c.key), static_cast<int16_t>(c.mask)), c.result)
            << std::hex << c.key;
        EXPECT_EQ(dir, c.dir) << std::hex << c.key;
    }
}

TEST_F(ScreenOps, GetKeyCombinesCharacterAndScanCode) {
    // Keys without a character carry their scan code in the high byte, with the low byte 0.
    // Character 130 must come back positive, not sign-extended.
    withkeys({27, 0x4B00, 0x3C00, 'a', 130}, [] {
        EXPECT_EQ(getkey(), 27);
        EXPECT_EQ(getkey(), 0x4B00);
        EXPECT_EQ(getkey(), 0x3C00);
        EXPECT_EQ(getkey(), 'a');
        EXPECT_EQ(getkey(), 130);
    });
}

TEST_F(ScreenOps, BeepRingsTheBell) {
    vnl::script::setkeys({});
    beep();
    // An exact count also requires that no bell is carried over from an earlier test.
    EXPECT_EQ(vnl::script::bells(), 1);
}

}  // namespace
