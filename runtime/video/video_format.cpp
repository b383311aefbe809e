// video_format.cpp - the formatting statements and text conversions of
// generated programs in their sized forms: a formatted text never goes
// past its buffer, and a conversion never reads past its text.
#include "video.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The text printf gives for format and the arguments, whatever its length.
template <typename... Args>
std::string formatted(const char *format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

// The text and its null, as far as size characters hold them.
void store(char *buffer, int size, const std::string &text) {
    for (int i = 0; i < size; ++i) {
        const auto at = static_cast<std::size_t>(i);
        buffer[i] = at < text.size() ? text[at] : '\0';
        if (at == text.size()) return;
    }
}

// The characters of a text up to its first null, at most size of them.
std::string within(const char *text, int size) {
    std::string t;
    for (int i = 0; i < size && text[i]; ++i) t += text[i];
    return t;
}

}  // namespace

extern "C" {

void sprintintn(char *buffer, int size, int32_t value, int16_t width) {
    store(buffer, size, formatted(formatted("%%%dld", width).c_str(), static_cast<long>(value)));
}

void sprintfloatn(char *buffer, int size, double value, int16_t width, int16_t decimals) {
    // The same formats as sprintfloat.
    std::string format =
        decimals > 0 ? formatted("%%%d.%dlf", width + decimals + 1, decimals) : formatted("%%%d.0lf", width);
    store(buffer, size, formatted(format.c_str(), value));
}

void sprintdaten(char *buffer, int size, uint16_t date) {
    store(buffer, size, formatted("%02d.%02d.%02d", date & 0x1F, (date >> 5) & 0x0F, date >> 9));
}

int32_t atoin(const char *text, int size) {
    return std::atoi(within(text, size).c_str());
}

double atofn(const char *text, int size) {
    return std::atof(within(text, size).c_str());
}

uint16_t atodaten(const char *text, int size) {
    return atodate(within(text, size).c_str());
}

}  // extern "C"
