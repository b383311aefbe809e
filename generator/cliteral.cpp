// cliteral.cpp - source strings written into the C text between double
// quotes, exactly as read: the checks that make them valid C string
// literals, and the number of characters such a literal holds.
#include "vnl.h"

#include <cctype>
#include <cstring>

namespace {

bool ishexdigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isoctaldigit(char c) {
    return c >= '0' && c <= '7';
}

unsigned long hexvalue(const char *digits, int count) {
    unsigned long value = 0;
    for (int i = 0; i < count; ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

int ucndigits(char letter) {
    return letter == 'u' ? 4 : 8;
}

// A universal character name after its backslash (u and four hex digits,
// or U and eight) that the C compiler accepts: a character outside the
// basic set (which may be written only as itself, except $, @ and `),
// no surrogate half, nothing beyond the last code point.
bool validucn(const char *u) {
    int digits = ucndigits(*u);
    for (int i = 1; i <= digits; ++i)
        if (!ishexdigit(u[i])) return false;
    unsigned long value = hexvalue(u + 1, digits);
    if (value < 0xa0) return value == 0x24 || value == 0x40 || value == 0x60;
    return (value < 0xd800 || value > 0xdfff) && value <= 0x10ffff;
}

// Bytes of a code point in the C compiler's execution character set, UTF-8.
int utf8length(unsigned long value) {
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    return 4;
}

// Length of the escape sequence starting at the backslash e, and through
// bytes the number of characters it stands for.
int escapelength(const char *e, int &bytes) {
    bytes = 1;
    const char *c = e + 1;
    if (*c == '\0') return 1;
    if (*c == 'x') {
        int n = 1;
        while (ishexdigit(c[n])) ++n;
        return 1 + n;  // one character, however many digits
    }
    if ((*c == 'u' || *c == 'U') && validucn(c)) {
        int digits = ucndigits(*c);
        bytes = utf8length(hexvalue(c + 1, digits));
        return 2 + digits;
    }
    if (isoctaldigit(*c)) {
        int n = 1;
        while (n < 3 && isoctaldigit(c[n])) ++n;
        return 1 + n;
    }
    return 2;  // \n, \", \\, ... and unknown ones, which stand for the letter
}

}  // namespace

// A line break would end the C literal there, a backslash at its end would
// take the closing quote, and the C compiler refuses a hex escape without
// digits and malformed universal character names.
void checkstring(const char *text, int length, const char *what) {
    // The output writer writes a text up to its first null character.
    if (std::strlen(text) != static_cast<std::size_t>(length)) error("Null character in %s", what);
    if (std::strpbrk(text, "\r\n")) error("Line break in %s", what);
    for (const char *c = text; *c; ++c) {
        if (*c != '\\') continue;
        ++c;
        if (*c == '\0')
            error("%c%s ends in a backslash", std::toupper(static_cast<unsigned char>(*what)), what + 1);
        if ((*c == 'x' && !ishexdigit(c[1])) || ((*c == 'u' || *c == 'U') && !validucn(c)))
            error("Invalid escape sequence \\%c in %s", *c, what);
    }
}

int cliterallength(const char *text) {
    int length = 0;
    while (*text) {
        if (*text != '\\') {
            ++text;
            ++length;
            continue;
        }
        int bytes;
        text += escapelength(text, bytes);
        length += bytes;
    }
    return length;
}
