// message_wrap.h - the lines of a message printed when a program stops:
// broken at spaces, so that a terminal of 80 columns never cuts a word.
#pragma once

#include <string>

namespace vnl::compat {

// `text` broken into lines of at most `width` characters at spaces (a word
// longer than a line stands alone); the line ends of `text` are kept.
inline std::string wrapped(const std::string &text, size_t width = 79) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        std::string line = text.substr(start, last ? std::string::npos : end - start);
        while (line.size() > width) {
            size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = line.find(' ', width);
            if (cut == std::string::npos) break;
            out += line.substr(0, cut) + "\n";
            line.erase(0, line.find_first_not_of(' ', cut));
        }
        out += line;
        if (last) break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace vnl::compat
