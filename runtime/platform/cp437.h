// cp437.h - the display's 8-bit character set in Unicode.
#pragma once

#include <cstdint>

namespace vnl::cp437 {

// The single-line box-drawing characters of the set.
enum BoxLine : uint8_t {
    kBoxVertical = 179,
    kBoxTopRight = 191,
    kBoxBottomLeft = 192,
    kBoxHorizontal = 196,
    kBoxBottomRight = 217,
    kBoxTopLeft = 218,
};

// How cell character c looks (0 looks like a blank).
char32_t tounicode(uint8_t c);
// The cell character 32-126 or 128-255 that shows as u; -1 when none does.
int fromunicode(char32_t u);

}  // namespace vnl::cp437
