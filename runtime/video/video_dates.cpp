// video_dates.cpp - the packed date: day bits 0-4, month bits 5-8,
// two-digit year bits 9-15; its text form DD.MM.YY and its validity.
#include <cstdlib>

#include "video.h"

namespace {

constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The number at the start of text, as atoi reads it; text holds at least
// the two characters of one date part.
int readpart(const char *text) {
    char part[3] = {text[0], text[0] ? text[1] : '\0', '\0'};
    return std::atoi(part);
}

uint16_t pack(int day, int month, int year) {
    return static_cast<uint16_t>(year * 512 + month * 32 + day);
}

// Day and month within their bits and the date itself valid.
bool acceptable(int day, int month, int year) {
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || year > 127) return false;
    return validdate(pack(day, month, year)) != 0;
}

}  // namespace

extern "C" {

uint16_t parsedate(const char *text) {
    return pack(readpart(text), readpart(text + 3), readpart(text + 6));
}

int16_t validdate(uint16_t date) {
    const int month = (date >> 5) & 0x0F;
    if (month < 1 || month > 12) return 0;
    const int year = date >> 9;
    int length = kMonthLength[month - 1];
    if (month == 2 && year % 4 == 0 && year != 0) length = 29;
    const int day = date & 0x1F;
    return (day >= 1 && day <= length) ? 1 : 0;
}

// Day, month and year in that order. A four-digit year keeps its last two
// digits; a combination that is not a valid date gives 0 (shown 00.00.00).
uint16_t makedate(int32_t day, int32_t month, int32_t year) {
    if (year >= 100) year %= 100;
    if (!acceptable(day, month, year)) return 0;
    return pack(day, month, year);
}

int16_t dateday(uint16_t date) {
    return date & 0x1F;
}
int16_t datemonth(uint16_t date) {
    return (date >> 5) & 0x0F;
}
int16_t dateyear(uint16_t date) {
    return date >> 9;
}

// Reads DD.MM.YY as the date editor does; a text that is not a valid date
// gives 0.
uint16_t atodate(const char *text) {
    char t[9] = {0};
    for (int i = 0; i < 8 && text[i]; ++i) t[i] = text[i];
    const int day = readpart(t), month = readpart(t + 3), year = readpart(t + 6);
    if (!acceptable(day, month, year)) return 0;
    return pack(day, month, year);
}

}  // extern "C"
