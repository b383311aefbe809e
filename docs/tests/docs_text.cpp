/*
 * Turns C literal bodies into plain text by a character scan, and splits Markdown into fenced
 * blocks by a regular expression.
 */
#include "docs_text.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vnl::docs {

std::string unescapeC(const std::string &body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // A backslash in last place has nothing to escape and is kept.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        char c = body[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<Fence> fences(const std::string &markdown) {
    // The lazy match ends a block at the nearest closing fence.
    static const std::regex fence("```([a-z]*)\\n([\\s\\S]*?)```\\n(<!--([\\s\\S]*?)-->)?");
    std::vector<Fence> found;
    for (std::sregex_iterator m(markdown.begin(), markdown.end(), fence), end; m != end; ++m)
        found.push_back({(*m)[1], (*m)[2], (*m)[4]});
    return found;
}

}  // namespace vnl::docs
