// pg_codec.cpp - record bytes <-> binary column values (see pg_codec.h).
#include "pg_codec.h"

#include <cstring>
#include <set>

#include "cp437.h"

namespace vnl::pgsql {

namespace {

using files::FieldKind;
using files::SchemaFile;

// Unpacked as bit fields, this pattern would read as day 1, month 1, year 80, an ordinary calendar
// date, so datedays must test for it before it splits the bits.
constexpr uint16_t kBlankDate = 0xA021;  // BLANKDATE of video.h
constexpr char32_t kNullSymbol = 0x2400;

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysfromcivil(int64_t y, unsigned m, unsigned d) {
    // Counts January and February as months of the year before, so that a leap day falls at the
    // end of the counted year and needs no case of its own.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; yoe
    // then stays in 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-01-01 the shifted year
    // is 1999, era 4, yoe 399, doy 306 and doe 146037, which gives 10957.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysfromcivil, through the same 400-year eras of 146097 days and years that begin in
// March; the outputs are set by reference.
void civilfromdays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gone by before dividing by 365; the last term keeps the final day of
    // an era in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

const int64_t kEpoch2000 = daysfromcivil(2000, 1, 1);
// Days are counted from 2000-01-01 here too. The range begins far above the last packed calendar
// year, 2027, so one comparison in packeddate tells the two forms apart. It uses kEpoch2000 and
// must stay defined after it.
const int64_t kOddDates = daysfromcivil(5000, 1, 1) - kEpoch2000;  // packed values with no calendar day

// The month must be 1 to 12, as it indexes the table unchecked; datedays tests the month first in
// the same condition.
unsigned daysinmonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The runtime's calendar: the two-digit year yy is 19yy (00 is no leap year).
int64_t yearof(unsigned yy) {
    return 1900 + yy;
}

// Little-endian integer of 1, 2 or 4 bytes, sign-extended.
int32_t readint(const uint8_t *p, int bytes) {
    uint32_t u = 0;
    for (int i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    // A single byte 0xFE has bit 7 set, so the upper 24 bits are filled and the result is -2. Four
    // bytes need no filling, and a shift by 32 would be undefined.
    if (bytes < 4 && (u & (1u << (8 * bytes - 1)))) u |= ~0u << (8 * bytes);
    return static_cast<int32_t>(u);
}

void writeint(uint8_t *p, int bytes, int32_t v) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

std::string bigendian(uint64_t v, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) out[static_cast<size_t>(bytes - 1 - i)] = static_cast<char>(v >> (8 * i));
    return out;
}

// The length must match exactly; on a mismatch v is left as it was.
bool frombigendian(const std::string &s, int bytes, uint64_t &v) {
    if (static_cast<int>(s.size()) != bytes) return false;
    v = 0;
    for (unsigned char c : s) v = v << 8 | c;
    return true;
}

// Writes at most three bytes, enough for code points below 0x10000; U+2400 becomes E2 90 80.
void utf8(std::string &out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// The next code point of UTF-8 text; -1 for a malformed sequence.
long nextcodepoint(const std::string &s, size_t &i) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // The lead byte tells how many continuation bytes follow; a continuation byte in the lead
    // position gives -1 and is refused, as is a sequence cut off by the end of the string.
    const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0 || i + static_cast<size_t>(more) > s.size()) return -1;
    long u = c & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        const auto n = static_cast<unsigned char>(s[i++]);
        if ((n & 0xC0) != 0x80) return -1;
        u = u << 6 | (n & 0x3F);
    }
    return u;
}

// The byte the screen shows as u; -1 when none.
int bytefor(long u) {
    // Undoes the substitution made in texttoutf8; the search below starts at 1, so byte 0 can only
    // come from here.
    if (u == kNullSymbol) return 0;
    if (u >= 0x20 && u < 0x7F) return static_cast<int>(u);
    // Goes upward, so if two bytes showed the same character the lower one would be returned.
    for (int b = 1; b < 256; ++b)
        if (b != 0x20 && vnl::cp437::tounicode(static_cast<uint8_t>(b)) == static_cast<char32_t>(u)) return b;
    return -1;
}

SqlType integertype(int bytes) {
    return bytes == 4 ? SqlType::integer : SqlType::smallint;
}

SqlType typefor(FieldKind k, int bytes) {
    switch (k) {
        case FieldKind::integer:
            return integertype(bytes);
        case FieldKind::real:
            return SqlType::real;
        case FieldKind::date:
            return SqlType::date;
        case FieldKind::text:
            return SqlType::text;
        case FieldKind::position:
            break;
    }
    return SqlType::integer;
}

// Marks the bytes that belong to a member. Offsets are not checked against recordsize, so the
// schema must keep every member inside the record.
std::vector<bool> covered(const SchemaFile &f) {
    std::vector<bool> cover(static_cast<size_t>(f.recordsize), false);
    for (const Column &c : recordcolumns(f))
        if (!c.padding)
            for (int i = 0; i < c.bytes; ++i) cover[static_cast<size_t>(c.offset + i)] = true;
    return cover;
}

}  // namespace

const char *sqltypename(SqlType t) {
    switch (t) {
        case SqlType::smallint:
            return "smallint";
        case SqlType::integer:
            return "integer";
        case SqlType::real:
            return "double precision";
        case SqlType::date:
            return "date";
        case SqlType::text:
            return "text";
        case SqlType::bytea:
            break;
    }
    return "bytea";
}

// These oids declare how the server reads the binary bytes, so the widths encode produces must
// agree with them: 2 bytes for smallint, 4 for integer and date, 8 for double precision.
unsigned sqltypeoid(SqlType t) {
    switch (t) {
        case SqlType::smallint:
            return 21;
        case SqlType::integer:
            return 23;
        case SqlType::real:
            return 701;
        case SqlType::date:
            return 1082;
        case SqlType::text:
            return 25;
        case SqlType::bytea:
            break;
    }
    return 17;
}

// The order of the add calls decides which of two equal names gets the suffix, so moving a group
// can rename columns. In a file that is not a table, a field called "next" becomes "next_2"
// because the chain member took the name first.
std::vector<Column> recordcolumns(const SchemaFile &f) {
    std::vector<Column> out;
    std::set<std::string> taken;
    auto add = [&](std::string name, SqlType type, FieldKind kind, int offset, int bytes, bool chain = true) {
        std::string unique = name;
        for (int n = 2; taken.count(unique); ++n) unique = name + "_" + std::to_string(n);
        taken.insert(unique);
        out.push_back({unique, type, kind, offset, bytes, false, chain});
    };
    if (!f.istable()) {
        add("next", SqlType::integer, FieldKind::position, 0, 4);
        add("prev", SqlType::integer, FieldKind::position, 4, 4);
    }
    if (f.keylength > 0) add(f.keyname, SqlType::text, FieldKind::text, f.keyoffset, f.keylength, false);
    // A link is three consecutive 4-byte positions starting at its offset; a child chain below is
    // two.
    for (const auto &l : f.links) {
        add(l.parent + "ptr", SqlType::integer, FieldKind::position, l.offset, 4);
        add(l.parent + "next", SqlType::integer, FieldKind::position, l.offset + 4, 4);
        add(l.parent + "prev", SqlType::integer, FieldKind::position, l.offset + 8, 4);
    }
    for (const auto &c : f.children) {
        add(c.child + "first", SqlType::integer, FieldKind::position, c.offset, 4);
        add(c.child + "last", SqlType::integer, FieldKind::position, c.offset + 4, 4);
    }
    for (const auto &d : f.fields) add(d.name, typefor(d.kind, d.bytes), d.kind, d.offset, d.bytes, false);
    std::string pad = "vnl_padding";
    for (int n = 2; taken.count(pad); ++n) pad = "vnl_padding_" + std::to_string(n);
    // Offset and size stay 0, since the bytes are scattered; encode and decode find them through
    // paddingbytes.
    out.push_back({pad, SqlType::bytea, FieldKind::text, 0, 0, true, false});
    return out;
}

std::vector<int> paddingbytes(const SchemaFile &f) {
    const std::vector<bool> cover = covered(f);
    std::vector<int> out;
    for (int i = 0; i < f.recordsize; ++i)
        if (!cover[static_cast<size_t>(i)]) out.push_back(i);
    return out;
}

std::optional<int32_t> datedays(uint16_t packed) {
    if (packed == kBlankDate) return std::nullopt;
    // Day in the low 5 bits, month in the next 4, year in the top 7. 63599 splits into day 15,
    // month 3, year 124, which is 2024-03-15, or 8840 days after 2000-01-01.
    const unsigned d = packed & 31, m = (packed >> 5) & 15, yy = packed >> 9;
    const int64_t y = yearof(yy);
    if (m >= 1 && m <= 12 && d >= 1 && d <= daysinmonth(y, m))
        return static_cast<int32_t>(daysfromcivil(y, m, d) - kEpoch2000);
    // Packed 93 is day 29 of month 2 in year 0; 1900 has no such day, so it is stored as
    // 5000-01-01 plus 93 days.
    return static_cast<int32_t>(kOddDates + packed);
}

std::optional<uint16_t> packeddate(int32_t days) {
    if (days >= kOddDates) {
        const int64_t packed = days - kOddDates;
        if (packed > 0xFFFF) return std::nullopt;
        // Only the values with no calendar day are kept this way.
        const auto p = static_cast<uint16_t>(packed);
        // Packing back must give the same day. 5000-01-01 plus 33 is refused, because packed 33 is
        // 1900-01-01 and is stored as that day.
        if (p == kBlankDate || datedays(p) != days) return std::nullopt;
        return p;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    // The sum is made in 64 bits, so even the lowest int32_t cannot overflow; it yields a year the
    // check below refuses.
    civilfromdays(days + kEpoch2000, y, m, d);
    const int64_t yy = y - 1900;
    // Seven bits hold the year, so only 1900 to 2027 can be packed.
    if (yy < 0 || yy > 127) return std::nullopt;
    return static_cast<uint16_t>(d | m << 5 | static_cast<unsigned>(yy) << 9);
}

// A member of nothing but blanks becomes an empty string, not NULL.
std::string texttoutf8(const uint8_t *bytes, int length) {
    int n = length;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    std::string out;
    for (int i = 0; i < n; ++i) utf8(out, bytes[i] == 0 ? kNullSymbol : vnl::cp437::tounicode(bytes[i]));
    return out;
}

bool utf8totext(const std::string &utf8, uint8_t *bytes, int length) {
    // Collected apart from the record, so that a refusal halfway leaves the member untouched.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const int b = bytefor(nextcodepoint(utf8, i));
        // The limit counts converted characters, not UTF-8 bytes: a two-byte sequence takes one
        // byte of the member.
        if (b < 0 || static_cast<int>(out.size()) == length) return false;
        out.push_back(static_cast<uint8_t>(b));
    }
    std::memset(bytes, ' ', static_cast<size_t>(length));
    if (!out.empty()) std::memcpy(bytes, out.data(), out.size());
    return true;
}

// Keeps the full length, trailing blanks included, and folds only the ASCII letters; bytes above
// 127 pass unchanged.
std::string foldedkey(const uint8_t *key, int length) {
    std::string out(reinterpret_cast<const char *>(key), static_cast<size_t>(length));
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string> encode(const Column &c, const SchemaFile &f, const uint8_t *record) {
    if (c.padding) {
        std::string out;
        for (int i : paddingbytes(f)) out += static_cast<char>(record[i]);
        return out;
    }
    const uint8_t *p = record + c.offset;
    switch (c.kind) {
        case FieldKind::text:
            return texttoutf8(p, c.bytes);
        case FieldKind::real: {
            // Assembled as an integer and never handled as a double, so no bit of the value can
            // change on the way.
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
            return bigendian(bits, 8);
        }
        case FieldKind::date: {
            const auto days = datedays(static_cast<uint16_t>(p[0] | p[1] << 8));
            if (!days) return std::nullopt;
            return bigendian(static_cast<uint32_t>(*days), 4);
        }
        case FieldKind::integer:
        case FieldKind::position:
            break;
    }
    const int32_t v = readint(p, c.bytes);
    // A 1-byte member is widened to the 2 bytes of a smallint: 0xFE is read as -2 and sent as FF
    // FE.
    return bigendian(static_cast<uint32_t>(v), c.type == SqlType::integer ? 4 : 2);
}

bool decode(const Column &c, const SchemaFile &f, const std::string *value, uint8_t *record) {
    if (c.padding) {
        const std::vector<int> at = paddingbytes(f);
        // Values are matched to bytes by order alone, so a different count means the stored row
        // does not fit this layout and nothing is written.
        if (!value || value->size() != at.size()) return false;
        for (size_t i = 0; i < at.size(); ++i) record[at[i]] = static_cast<uint8_t>((*value)[i]);
        return true;
    }
    uint8_t *p = record + c.offset;
    // Handled ahead of the general NULL check, because for a date NULL is a proper value: packed
    // keeps its blank default.
    if (c.kind == FieldKind::date) {
        uint16_t packed = kBlankDate;
        uint64_t v = 0;
        if (value) {
            if (!frombigendian(*value, 4, v)) return false;
            const auto date = packeddate(static_cast<int32_t>(static_cast<uint32_t>(v)));
            if (!date) return false;
            packed = *date;
        }
        p[0] = static_cast<uint8_t>(packed);
        p[1] = static_cast<uint8_t>(packed >> 8);
        return true;
    }
    if (!value) return false;
    switch (c.kind) {
        case FieldKind::text:
            return utf8totext(*value, p, c.bytes);
        case FieldKind::real: {
            uint64_t bits = 0;
            if (!frombigendian(*value, 8, bits)) return false;
            for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
            return true;
        }
        case FieldKind::integer:
        case FieldKind::position:
        case FieldKind::date:
            break;
    }
    const int width = c.type == SqlType::integer ? 4 : 2;
    uint64_t u = 0;
    if (!frombigendian(*value, width, u)) return false;
    // The 2-byte case passes through int16_t to regain its sign: FF FE becomes -2, not 65534.
    int32_t v = width == 4 ? static_cast<int32_t>(static_cast<uint32_t>(u))
                           : static_cast<int16_t>(static_cast<uint16_t>(u));
    // The smallint column is wider than a 1-byte member; 200 would be cut to -56, so it is refused
    // before anything is written.
    if (c.bytes == 1 && (v < -128 || v > 127)) return false;
    writeint(p, c.bytes, v);
    return true;
}

}  // namespace vnl::pgsql
