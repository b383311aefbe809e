#include "fingerprint.h"

#include <cstdio>

#include "filelayout.h"

namespace vnlc {

std::string fingerprintDefinition(const std::string &vnlpath) {
    std::string text;
    try {
        text = vnl::layout::layouttext(vnl::layout::read(vnlpath, stderr));
    } catch (const vnl::layout::Error &) {
        return {};
    }
    std::string literal;
    for (char c : text) literal += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\nconst char vnl_layout_fingerprint[] = \"" + literal + "\";\n";
}

}  // namespace vnlc
