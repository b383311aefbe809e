// fields.cpp - field values as text, through the runtime's own formatting
// (sprintint, sprintfloat, sprintdate, atodate) and the screen's code page.
#include "fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cp437.h"
#include "files_format.h"
#include "video.h"

namespace vnl::data {

namespace {

// Reads a little-endian signed integer of 1 or 2 bytes, and of 4 for any other width. The narrow
// casts extend the sign: FF FF in two bytes is -1, not 65535.
int32_t readint(const uint8_t *p, int bytes) {
    switch (bytes) {
        case 1:
            return static_cast<int8_t>(p[0]);
        case 2:
            return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                        static_cast<uint32_t>(p[2]) << 16 |
                                        static_cast<uint32_t>(p[3]) << 24);
    }
}

// Stores the low `bytes` bytes, lowest first: -2 in two bytes is FE FF. Higher bits are dropped
// silently, so encode checks the range before calling.
void writeint(uint8_t *p, int bytes, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Appends one code point as one to four bytes. U+2588 takes the three-byte branch and gives E2 96
// 88.
void utf8(std::string &out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Next code point of UTF-8 text, or -1 for a malformed sequence.
long nextcodepoint(const std::string &s, size_t &i) {
    // Needs i < s.size() on entry and always moves i on, so a loop over the text ends.
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (more < 0 || i + static_cast<size_t>(more) > s.size()) return -1;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // bytes to follow. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    long u = c & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        const auto n = static_cast<unsigned char>(s[i++]);
        if ((n & 0xC0) != 0x80) return -1;
        u = u << 6 | (n & 0x3F);
    }
    return u;
}

// Cuts the spaces at both ends; a text of nothing but spaces gives an empty string.
std::string trimmed(const char *text) {
    const char *b = text;
    while (*b == ' ') ++b;
    const char *e = b + std::strlen(b);
    while (e > b && e[-1] == ' ') --e;
    return std::string(b, e);
}

bool parselong(const std::string &t, long long &v) {
    if (t.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an old value would make a good
    // number look bad. The test of *end refuses text after the digits, as in "12x".
    errno = 0;
    char *end = nullptr;
    v = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

// Presents the key as a STR field, so decode and encode treat it like any other text.
Field keyfield(const File &f) {
    return Field{f.keyname, layout::STR, f.keylength, 0, f.keyoffset, f.keylength};
}

std::string decode(const Field &d, const uint8_t *record) {
    const uint8_t *p = record + d.offset;
    switch (d.type) {
        case layout::STR: {
            // Trailing blanks and zero bytes are padding and are dropped; leading blanks belong to
            // the value and stay.
            int n = d.bytes;
            while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
            std::string out;
            for (int i = 0; i < n; ++i) utf8(out, vnl::cp437::tounicode(p[i]));
            return out;
        }
        case layout::INT: {
            char text[32];
            sprintint(text, readint(p, d.bytes), 0);
            return trimmed(text);
        }
        case layout::PTR:
            return std::to_string(readint(p, 4));
        case layout::FLOAT: {
            double v;
            // Copied bytewise because a field may start at an offset that is not aligned for a
            // double.
            std::memcpy(&v, p, sizeof v);
            // These texts are ones strtod accepts, so encode can read them back.
            if (!std::isfinite(v)) return std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
            // A finite double can have 309 digits before the point, hence the large buffer.
            char text[512];
            sprintfloat(text, v, 0, static_cast<int16_t>(d.decimals));
            return trimmed(text);
        }
        default: {  // DATE
            char text[16];
            sprintdate(text, static_cast<uint16_t>(p[0] | p[1] << 8));
            return text;
        }
    }
}

// Each type is checked in full before anything is stored, so a refused value leaves the record as
// it was. An empty text is valid for every type: blanks, zero or the blank date.
bool encode(const Field &d, const std::string &text, uint8_t *record, std::string &why) {
    uint8_t *p = record + d.offset;
    switch (d.type) {
        case layout::STR: {
            std::string bytes;
            for (size_t i = 0; i < text.size();) {
                long u = nextcodepoint(text, i);
                int c = u < 0 ? -1 : vnl::cp437::fromunicode(static_cast<char32_t>(u));
                if (u == ' ') c = ' ';
                if (c < 0) {
                    why = "'" + text + "' has a character the screen cannot show";
                    return false;
                }
                bytes += static_cast<char>(c);
            }
            // Counted after conversion to the code page, where each character is one byte; an
            // accented letter of two UTF-8 bytes takes one place.
            if (static_cast<int>(bytes.size()) > d.bytes) {
                why = "'" + text + "' is longer than the " + std::to_string(d.bytes) + " characters of " +
                      d.name;
                return false;
            }
            // Pads with blanks to the full width first, so nothing of a longer earlier value
            // remains behind the text.
            std::memset(p, ' ', static_cast<size_t>(d.bytes));
            std::memcpy(p, bytes.data(), bytes.size());
            return true;
        }
        case layout::INT:
        case layout::PTR: {
            long long v = 0;
            if (!text.empty() && !parselong(text, v)) {
                why = "'" + text + "' is no whole number";
                return false;
            }
            const int bits = 8 * d.bytes;
            // The limits follow from the stored width: one byte holds -128 to 127, two hold -32768
            // to 32767. The shift is done in long long because four bytes need bit 31.
            const long long lo = -(1LL << (bits - 1)), hi = (1LL << (bits - 1)) - 1;
            if (v < lo || v > hi) {
                why = text + " does not fit " + d.name;
                return false;
            }
            writeint(p, d.bytes, static_cast<int32_t>(v));
            return true;
        }
        case layout::FLOAT: {
            double v = 0;
            if (!text.empty()) {
                char *end = nullptr;
                v = std::strtod(text.c_str(), &end);
                if (*end != '\0') {
                    why = "'" + text + "' is no number";
                    return false;
                }
            }
            std::memcpy(p, &v, sizeof v);
            return true;
        }
        default: {  // DATE
            uint16_t date = BLANKDATE;
            if (!text.empty()) {
                const bool shape = text.size() == 8 && text[2] == '.' && text[5] == '.';
                date = shape ? atodate(text.c_str()) : 0;
                // A result of 0 counts as a refusal, except for "00.00.00", the text that stands
                // for 0 itself. "1.2.93" fails the shape test and ends up here as 0.
                if (date == 0 && text != "00.00.00") {
                    why = "'" + text + "' is no date DD.MM.YY";
                    return false;
                }
            }
            p[0] = static_cast<uint8_t>(date);
            p[1] = static_cast<uint8_t>(date >> 8);
            return true;
        }
    }
}

// Builds an empty record in a buffer of at least recordsize bytes. The order matters: the zero
// fill covers everything, so the chain, key, links and child areas must be set after it.
void blankrecord(const File &f, uint8_t *record) {
    std::memset(record, 0, static_cast<size_t>(f.recordsize));
    // Bytes of 0xFF read back as -1 in a signed integer. A table's record has no chain at its
    // start, so those bytes stay zero there.
    if (!f.istable()) std::memset(record, 0xFF, format::RECORD_CHAIN);
    if (f.keylength > 0) std::memset(record + f.keyoffset, ' ', static_cast<size_t>(f.keylength));
    for (const auto &l : f.links) std::memset(record + l.offset, 0xFF, format::LINKSIZE);
    for (const auto &c : f.children) std::memset(record + c.offset, 0xFF, format::CHILDRENSIZE);
    std::string why;
    // The result can be ignored because an empty text is accepted for every field type.
    for (const Field &d : f.fields) encode(d, "", record, why);
}

// Compares the value with the digits of the field's description, a narrower limit than the stored
// bytes. The sign is not counted: with size 3, -999 fits and 1000 does not. For a float only the
// part before the point matters, so 999.99 fits too. Other types always fit.
bool fitsdigits(const Field &d, const uint8_t *record) {
    if (d.type == layout::FLOAT) {
        double v;
        std::memcpy(&v, record + d.offset, sizeof v);
        return std::fabs(v) < std::pow(10.0, d.size);
    }
    if (d.type != layout::INT) return true;
    const long v = readint(record + d.offset, d.bytes);
    return std::to_string(v < 0 ? -v : v).size() <= static_cast<size_t>(d.size);
}

}  // namespace vnl::data
