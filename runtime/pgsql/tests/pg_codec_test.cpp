// Records as row values and back: every byte of every member survives, the
// values a person reads are the ones the screen shows, and a value a record
// cannot hold is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files_schema.h"
#include "pg_codec.h"

namespace {

using vnl::files::FieldKind;
using vnl::files::SchemaFile;
using namespace vnl::pgsql;

// A record file of every kind of member, with a pad byte after the 3-byte
// text (the next member, a 2-byte int, starts at an even offset).
SchemaFile mixedfile() {
    // The members lie back to back apart from the padding: key at 8 to 13, three 4-byte pointers
    // of the link at 14 to 25, two of the child at 26 to 33, then the fields. The last two numbers
    // of a field are its offset and its size in bytes, so tag covers 34 to 36 and count starts at
    // 38. Moving one member means moving those after it and the padding list checked below.
    SchemaFile f;
    f.name = "item";
    f.keyname = "code";
    f.keyoffset = 8;
    f.keylength = 6;
    f.links = {{"shelf", 14}};
    f.children = {{"part", 26}};
    f.fields = {{"tag", FieldKind::text, 3, 0, 34, 3},     {"count", FieldKind::integer, 4, 0, 38, 2},
                {"tiny", FieldKind::integer, 2, 0, 40, 1}, {"price", FieldKind::real, 6, 2, 42, 8},
                {"sold", FieldKind::date, 0, 0, 50, 2},    {"big", FieldKind::integer, 9, 0, 52, 4}};
    f.recordsize = 56;  // byte 37 and byte 41 are padding
    return f;
}

std::vector<uint8_t> roundtrip(const SchemaFile &f, const std::vector<uint8_t> &record) {
    // Prefilled with 0xAA, so a byte that no column writes back shows up as a difference from the
    // record.
    std::vector<uint8_t> back(record.size(), 0xAA);
    for (const Column &c : recordcolumns(f)) {
        // An empty result stands for SQL NULL and goes to decode as a null pointer.
        const auto value = encode(c, f, record.data());
        EXPECT_TRUE(decode(c, f, value ? &*value : nullptr, back.data())) << c.name;
    }
    return back;
}

TEST(PgCodec, ColumnsAreTheMembersNamedAsTheRecordNamesThem) {
    const SchemaFile f = mixedfile();
    const std::vector<Column> cols = recordcolumns(f);
    std::vector<std::string> names;
    for (const Column &c : cols) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"next", "prev", "code", "shelfptr", "shelfnext", "shelfprev",
                                               "partfirst", "partlast", "tag", "count", "tiny", "price",
                                               "sold", "big", "vnl_padding"}));
    EXPECT_EQ(paddingbytes(f), (std::vector<int>{37, 41}));
    // These indexes follow the name order checked above: 8 is tag, 10 tiny, 11 price, 12 sold, 13
    // big.
    EXPECT_EQ(cols[10].type, SqlType::smallint);  // a 1-byte int
    EXPECT_EQ(cols[13].type, SqlType::integer);
    EXPECT_EQ(cols[11].type, SqlType::real);
    EXPECT_EQ(cols[12].type, SqlType::date);
}

TEST(PgCodec, NamesMetTwiceGetASuffix) {
    SchemaFile f;
    f.name = "t";
    f.recordsize = 12;
    // The two fields fill bytes 8 to 11 behind the record's own pointers, so no byte is padding,
    // yet vnl_padding is still expected as the last column.
    f.fields = {{"next", FieldKind::integer, 4, 0, 8, 2}, {"next", FieldKind::integer, 4, 0, 10, 2}};
    std::vector<std::string> names;
    for (const Column &c : recordcolumns(f)) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"next", "prev", "next_2", "next_3", "vnl_padding"}));
}

// Random bytes in every member, padding and float bits included (NaNs with
// payloads, -0, denormals), except the 1-byte int: every byte value of it is
// a smallint, so it is covered too.
TEST(PgCodec, EveryRecordReadsBackWithItsBytes) {
    const SchemaFile f = mixedfile();
    // The fixed seed makes a failing round number repeatable.
    std::mt19937 rng(20261219);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> record(static_cast<size_t>(f.recordsize));
        for (auto &b : record) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(roundtrip(f, record), record) << "round " << round;
    }
}

TEST(PgCodec, EveryByteOfATextSurvivesAtEveryPlace) {
    SchemaFile f;
    f.name = "t";
    f.recordsize = 4;
    f.fields = {{"s", FieldKind::text, 4, 0, 0, 4}};
    SchemaFile table = f;
    // With a table size set, the columns do not begin with next and prev, so index 0 is the text
    // itself.
    table.tablesize = 1;
    const Column c = recordcolumns(table)[0];
    for (int b = 0; b < 256; ++b)
        for (int at = 0; at < 4; ++at) {
            // Blanks on both sides of the x test the trimming: a blank put at place 1 leaves four
            // blanks, and a zero byte at place 3 must not come back as a blank.
            std::vector<uint8_t> record = {' ', 'x', ' ', ' '};
            record[static_cast<size_t>(at)] = static_cast<uint8_t>(b);
            const auto value = encode(c, table, record.data());
            ASSERT_TRUE(value.has_value());
            // PostgreSQL text cannot hold a zero byte, so byte 0 has to travel as another
            // character.
            EXPECT_EQ(value->find('\0'), std::string::npos) << b;
            std::vector<uint8_t> back(4, 0);
            ASSERT_TRUE(decode(c, table, &*value, back.data())) << b << " at " << at;
            EXPECT_EQ(back, record) << b << " at " << at;
        }
}

TEST(PgCodec, TextsReadAsTheScreenShowsThem) {
    // Trailing blanks are dropped and leading ones kept. Byte 0xFF becomes a no-break space, which
    // keeps it distinct from the blanks that are trimmed.
    const struct {
        std::vector<uint8_t> bytes;
        std::string utf8;
    } cases[] = {
        {{'A', 'l', 'i', 'e', 'n', ' ', ' ', ' '}, "Alien"},
        {{' ', ' ', 'a', ' ', ' ', ' ', ' ', ' '}, "  a"},
        {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ""},
        {{0x82, 't', 0xE9, 0, ' ', ' ', ' ', ' '}, "\xC3\xA9t\xCE\x98\xE2\x90\x80"},  // é t Θ ␀
        {{0x01, 0x7F, 0xFF, 0xDB, ' ', ' ', ' ', ' '}, "\xE2\x98\xBA\xE2\x8C\x82\xC2\xA0\xE2\x96\x88"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texttoutf8(c.bytes.data(), 8), c.utf8);
        // Starts as zeros, so the trailing blanks must be written by utf8totext itself.
        std::vector<uint8_t> back(8, 0);
        ASSERT_TRUE(utf8totext(c.utf8, back.data(), 8)) << c.utf8;
        EXPECT_EQ(back, c.bytes) << c.utf8;
    }
}

TEST(PgCodec, EveryPackedDateRoundTrips) {
    int calendar = 0;
    for (int p = 0; p <= 0xFFFF; ++p) {
        const auto days = datedays(static_cast<uint16_t>(p));
        // This is 1 | 1 << 5 | 80 << 9, the first of January 1980, which serves as the blank date
        // and becomes NULL.
        if (p == 0xA021) {
            EXPECT_FALSE(days.has_value());
            continue;
        }
        ASSERT_TRUE(days.has_value()) << p;
        // The limit lies in the gap between the last calendar day, 10226, and the values with no
        // calendar day, which start at 1095728 or later.
        if (*days < 1000000) ++calendar;
        const auto back = packeddate(*days);
        ASSERT_TRUE(back.has_value()) << p;
        EXPECT_EQ(*back, p);
    }
    // 128 years of 365 or 366 days, less the blank date.
    EXPECT_GT(calendar, 128 * 365 - 1);
    EXPECT_LT(calendar, 128 * 366);
}

uint16_t packed(unsigned d, unsigned m, unsigned yy) {
    // Day in bits 0 to 4, month in bits 5 to 8, years since 1900 from bit 9: 19, 12, 126 gives 19
    // + 384 + 64512 = 64915. Nothing is range-checked, which lets the tests build day 0 or month
    // 13.
    return static_cast<uint16_t>(d | m << 5 | yy << 9);
}

TEST(PgCodec, DatesAreTheDaysAClerkMeant) {
    // Days since 2000-01-01, as the server counts them.
    const struct {
        uint16_t packed;
        int32_t days;
    } cases[] = {
        {packed(1, 1, 100), 0},       {packed(19, 12, 126), 9849}, {packed(2, 1, 80), -7304},
        {packed(31, 12, 99), -1},     {packed(1, 1, 0), -36524},   {packed(28, 2, 0), -36466},
        {packed(31, 12, 127), 10226}, {packed(25, 5, 79), -7526},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(datedays(c.packed), c.days) << c.packed;
        EXPECT_EQ(packeddate(c.days), c.packed) << c.days;
    }
    // No calendar day: kept past the year 5000, beyond every calendar date.
    for (uint16_t odd : {packed(0, 1, 26), packed(30, 2, 26), packed(1, 13, 26), packed(29, 2, 0)})
        EXPECT_GE(*datedays(odd), 1095728) << odd;
    // Days no packed date stands for: before 1900, after 2027, between the
    // calendar and the days of the values with no calendar day.
    for (int32_t days : {-36525, 10227, 500000, -100000}) EXPECT_FALSE(packeddate(days).has_value()) << days;
}

std::string be(uint32_t v, int bytes) {
    std::string s;
    // Most significant byte first, as PostgreSQL sends binary integers. Only the low bytes are
    // kept: -129 in 2 bytes is FF 7F. More than 4 bytes would shift past the width of v.
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    return s;
}

TEST(PgCodec, ValuesARecordCannotHoldAreRefused) {
    const SchemaFile f = mixedfile();
    const std::vector<Column> cols = recordcolumns(f);
    auto column = [&](const std::string &n) {
        for (const Column &c : cols)
            if (c.name == n) return c;
        // A misspelt name yields an unnamed column, which the name check in the loop catches
        // before decode is tried.
        return Column{};
    };
    // 200 and -129 fit the smallint column but not the signed byte behind it, which ends at 127
    // and -128. Day 29220 falls between the last calendar day and the values with no calendar day.
    const struct {
        const char *why;
        const char *column;
        std::optional<std::string> value;
    } cases[] = {
        {"a 1-byte int of 200", "tiny", be(200, 2)},
        {"a 1-byte int of -129", "tiny", be(static_cast<uint32_t>(-129), 2)},
        {"a NULL int", "count", std::nullopt},
        {"a NULL text", "tag", std::nullopt},
        {"a text longer than its member", "tag", std::string("abcd")},
        {"a character the screen cannot show", "tag", std::string("\xE2\x82\xAC")},  // €
        {"malformed UTF-8", "tag", std::string("\xC3")},
        {"an int of the wrong width", "big", be(1, 2)},
        {"a float of the wrong width", "price", be(1, 4)},
        {"a day no packed date holds", "sold", be(29220, 4)},
        {"padding of the wrong length", "vnl_padding", std::string("x")},
    };
    std::vector<uint8_t> record(static_cast<size_t>(f.recordsize), 0x55);
    const std::vector<uint8_t> before = record;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Column col = column(c.column);
        ASSERT_EQ(col.name, c.column);
        EXPECT_FALSE(decode(col, f, c.value ? &*c.value : nullptr, record.data()));
        // A refusal must leave the record untouched, with no partial write. All cases share this
        // one record, so a stray write would fail the later cases too.
        EXPECT_EQ(record, before);
    }
}

TEST(PgCodec, TheKeyIsFoldedOnlyForLetters) {
    // The bracket directly follows Z in ASCII and 0x8E lies above ASCII, so both catch a fold that
    // reaches too far. The trailing blank is kept, as the key has a fixed length.
    const uint8_t key[] = {'A', 'z', '[', 0x8E, 'Q', ' '};
    EXPECT_EQ(foldedkey(key, 6), std::string("az[\x8Eq ", 6));
}

}  // namespace
