// video_editors.cpp - the field editors: a text overwritten from the left,
// whole numbers entered from the right like a calculator, decimal numbers
// with a fixed point, and dates typed over a DD.MM.YY template.
//
// Every editor reads keys until one whose direction flag is in the caller's
// mask arrives; `dir` then holds its direction code. The first typing key
// clears the field; Backspace removes the last typed character, and with
// nothing typed puts the starting value back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video.h"
#include "video_internal.h"

using vnl::video::currow;

namespace {

constexpr int16_t kBackspace = 8;
constexpr int kWork = 20;  // numeric and date texts: at most 19 characters
constexpr int kMaxText = 256;

bool isdigitkey(int16_t key) {
    return key >= '0' && key <= '9';
}

// Keeps a requested width inside the work area.
int fitwidth(int width) {
    if (width < 0) return 0;
    return width > kWork - 1 ? kWork - 1 : width;
}

// The whole-number entry of editlong and of editfloat's whole part: the
// first `width` characters of the text form a right-aligned field that
// digits enter from the right.
void shiftin(char *text, int width, char digit) {
    std::memmove(text, text + 1, static_cast<size_t>(width - 1));
    text[width - 1] = digit;
}

void shiftout(char *text, int width) {
    std::memmove(text + 1, text, static_cast<size_t>(width - 1));
    text[0] = ' ';
}

// The typed number; a number beyond the 32-bit range keeps the nearest
// value that fits rather than wrapping around.
int32_t tolong(const char *text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

void editstr(char *field, int16_t length, int16_t x, int16_t y, int16_t flags) {
    const int len = length < 0 ? 0 : (length > kMaxText ? kMaxText : length);
    y = static_cast<int16_t>(y < 0 ? currow : y);
    char saved[kMaxText];
    std::memcpy(saved, field, static_cast<size_t>(len));
    bool typed = false;
    int pos = 0;
    for (;;) {
        cursor(x, y);
        const int16_t key = getkey();
        if (keydir(key, flags)) return;
        if (key >= 32 && key <= 126) {
            if (pos >= len) continue;
            if (!typed) {
                fillchar(x, y, static_cast<int16_t>(len), ' ');
                std::memset(field, ' ', static_cast<size_t>(len));
                typed = true;
            }
            printchar(static_cast<int16_t>(x + pos), y, key);
            field[pos++] = static_cast<char>(key);
        } else if (key == kBackspace) {
            if (pos > 0) {
                --pos;
                field[pos] = ' ';
                printchar(static_cast<int16_t>(x + pos), y, ' ');
            } else {
                std::memcpy(field, saved, static_cast<size_t>(len));
                printstr(x, y, field, static_cast<int16_t>(len));
                typed = false;
            }
        }
    }
}

void editlong(int32_t *value, int16_t width, int16_t x, int16_t y, int16_t flags) {
    // Record members lie at the 2-byte packing of the data files, so the
    // value is copied in and out rather than read through the pointer.
    int32_t current;
    std::memcpy(&current, value, sizeof current);
    const int w = fitwidth(width);
    y = static_cast<int16_t>(y < 0 ? currow : y);
    char text[kWork + 12];
    int digits = 0;
    auto restart = [&] {
        sprintint(text, current, static_cast<int16_t>(w));
        digits = 0;
    };
    restart();
    for (;;) {
        printtext(x, y, text);
        cursor(x, y);
        const int16_t key = getkey();
        if (keydir(key, flags)) {
            current = tolong(text);
            std::memcpy(value, &current, sizeof current);
            printint(x, y, current, static_cast<int16_t>(w));
            return;
        }
        if (isdigitkey(key)) {
            if (digits >= w) continue;
            if (digits == 0) std::memset(text, ' ', std::strlen(text));
            shiftin(text, w, static_cast<char>(key));
            ++digits;
        } else if (key == kBackspace) {
            if (digits > 0) {
                shiftout(text, w);
                --digits;
            } else {
                restart();
            }
        }
    }
}

void editshort(int16_t *value, int16_t width, int16_t x, int16_t y, int16_t flags) {
    int32_t v = *value;
    editlong(&v, width, x, y, flags);
    *value = static_cast<int16_t>(static_cast<uint16_t>(v));
}

void editbyte(signed char *value, int16_t width, int16_t x, int16_t y, int16_t flags) {
    int32_t v = *value;  // NOLINT(bugprone-signed-char-misuse): a signed number
    editlong(&v, width, x, y, flags);
    *value = static_cast<signed char>(static_cast<uint8_t>(v));
}

void editfloat(double *value, int16_t width, int16_t decimals, int16_t x, int16_t y, int16_t flags) {
    double current;  // copied in and out: record members may be unaligned
    std::memcpy(&current, value, sizeof current);
    const int dec = decimals < 0 ? 0 : (decimals > kWork - 3 ? kWork - 3 : decimals);
    int w = fitwidth(width);
    if (dec > 0 && w + dec + 1 > kWork - 1) w = kWork - 2 - dec;
    y = static_cast<int16_t>(y < 0 ? currow : y);
    // Large values may format wider than the field; the text is then shown
    // as formatted but only the field's positions are edited.
    char text[400];
    bool typed = false, decimalpart = false;
    int whole = 0, fraction = 0;
    auto restart = [&] {
        sprintfloat(text, current, static_cast<int16_t>(w), static_cast<int16_t>(dec));
        typed = decimalpart = false;
        whole = fraction = 0;
    };
    auto clear = [&] {
        const int n = dec > 0 ? w + dec + 1 : w;
        std::memset(text, ' ', static_cast<size_t>(n));
        text[n] = '\0';
        if (dec > 0) text[w] = '.';
        typed = true;
    };
    restart();
    for (;;) {
        printtext(x, y, text);
        cursor(x, y);
        const int16_t key = getkey();
        if (keydir(key, flags)) {
            current = std::atof(text);
            std::memcpy(value, &current, sizeof current);
            printfloat(x, y, current, static_cast<int16_t>(w), static_cast<int16_t>(dec));
            return;
        }
        if (isdigitkey(key)) {
            if (!typed) clear();
            if (!decimalpart) {
                if (whole >= w) continue;
                shiftin(text, w, static_cast<char>(key));
                ++whole;
            } else if (fraction < dec) {
                text[w + 1 + fraction++] = static_cast<char>(key);
            }
        } else if (key == '.') {
            if (dec == 0 || decimalpart) continue;
            if (!typed) {
                sprintfloat(text, 0.0, static_cast<int16_t>(w), static_cast<int16_t>(dec));
                typed = true;
            }
            decimalpart = true;
        } else if (key == kBackspace) {
            if (decimalpart) {
                if (fraction > 0)
                    text[w + fraction--] = ' ';
                else
                    decimalpart = false;
            } else if (whole > 0) {
                shiftout(text, w);
                --whole;
            } else {
                restart();
            }
        }
    }
}

void editdate(uint16_t *value, int16_t x, int16_t y, int16_t flags) {
    y = static_cast<int16_t>(y < 0 ? currow : y);
    char text[kWork];
    bool typed = false;
    int pos = 0;
    // Set when the last key was a digit that made the position skip a
    // point: a point typed next is that same move, not a new field.
    bool skipped = false;
    auto restart = [&] {
        sprintdate(text, *value);
        typed = false;
        pos = 0;
    };
    auto templ = [&] {
        if (!typed) std::memcpy(text, "  .  .  ", 9);
        typed = true;
    };
    restart();
    for (;;) {
        printtext(x, y, text);
        cursor(x, y);
        const int16_t key = getkey();
        const bool afterskip = skipped;
        skipped = false;
        if (keydir(key, flags)) {
            const uint16_t date = parsedate(text);
            const int day = atoi(text), month = atoi(text + 3);
            if (day >= 1 && day <= 31 && month >= 1 && month <= 12 && validdate(date)) {
                *value = date;
                printdate(x, y, date);
                return;
            }
            beep();
            restart();
            continue;
        }
        if (isdigitkey(key)) {
            if (pos >= 8) continue;
            templ();
            text[pos++] = static_cast<char>(key);
            if (pos == 2 || pos == 5) {
                ++pos;
                skipped = true;
            }
        } else if (key == '.' && afterskip) {
            // 14.03.84 typed as written: the point after 14 is already passed.
        } else if (key == '.') {
            switch (pos) {
                case 0:
                    templ();
                    std::memcpy(text, "01", 2);
                    pos = 3;
                    break;
                case 1:
                    text[1] = text[0];
                    text[0] = '0';
                    pos = 3;
                    break;
                case 3:
                    std::memcpy(text + 3, "01", 2);
                    pos = 6;
                    break;
                case 4:
                    text[4] = text[3];
                    text[3] = '0';
                    pos = 6;
                    break;
                default:
                    break;
            }
        } else if (key == kBackspace) {
            if (pos == 0) {
                restart();
            } else {
                if (pos == 3 || pos == 6) --pos;
                --pos;
                text[pos] = ' ';
            }
        }
    }
}

}  // extern "C"
