#include "fingerprint.h"

#include <cstdio>

#include "filelayout.h"
#include "files_schema.h"
#include "files_walklayout.h"
#include "walklayout.h"

namespace vnlc {

namespace {

// The text as the body of a C string literal (names are identifiers).
std::string literal(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

}  // namespace

std::string fingerprintdefinition(const std::string &vnlpath) {
    vnl::layout::Layout layout;
    try {
        layout = vnl::layout::read(vnlpath, stderr);
    } catch (const vnl::layout::Error &) {
        return {};
    }
    const std::string walk = vnl::files::walklayouttext(vnl::data::walklayout(layout));
    const std::string schema = vnl::files::schematext(vnl::data::schemaof(layout));
    return "\nconst char vnl_layout_fingerprint[] = \"" + literal(vnl::layout::layouttext(layout)) + "\";\n" +
           "const char vnl_layout_walk[] = \"" + literal(walk) + "\";\n" +
           "const char vnl_layout_schema[] = \"" + literal(schema) + "\";\n";
}

}  // namespace vnlc
