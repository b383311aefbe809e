// pg_unitmessage.cpp - the box that tells the clerk about a refused change.
#include "pg_unitmessage.h"

#include <cstring>

#include "video.h"

namespace vnl::pgsql {

// Centres a three-row box on an 80-column screen, sized to its text, and waits in getkey before
// putting the saved cells back.
void showunitmessage(const char *text) {
    // Cutting at 74 keeps the box within 78 columns; 20 characters give width 24 and x 28.
    const auto length = static_cast<int16_t>(std::strlen(text) > 74 ? 74 : std::strlen(text));
    const int16_t width = static_cast<int16_t>(length + 4), x = static_cast<int16_t>((80 - width) / 2),
                  y = 10;
    uint16_t *under = saverect(x, y, width, 3);
    drawbox(x, y, width, 3);
    fillchar(static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), static_cast<int16_t>(width - 2), ' ');
    printstr(static_cast<int16_t>(x + 2), static_cast<int16_t>(y + 1), text, length);
    vnl_beep();
    getkey();
    restorerect(x, y, width, 3, under);
}

}  // namespace vnl::pgsql
