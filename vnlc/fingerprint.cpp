#include "fingerprint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "filelayout.h"
#include "files_schema.h"
#include "files_walklayout.h"
#include "walklayout.h"

namespace vnlc {

namespace {

// The text as the body of a C string literal (names are identifiers).
std::string literal(const std::string &text) {
    std::string out;
    // A raw line feed may not stand inside a C string literal, so it becomes a backslash and an n.
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Any text as a C string literal, one source line per line of the text;
// everything but plain printable ASCII as three-digit octal escapes.
std::string cstring(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n\"\n\"";
        } else if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\"";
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
    // The description itself, kept in the data directory for a later
    // migration, and its file name for the messages that name it.
    std::ifstream in(vnlpath, std::ios::binary);
    const std::string description{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string source = std::filesystem::path(vnlpath).filename().string();
    const std::string schema = vnl::files::schematext(vnl::data::schemaof(layout));
    return "\nconst char vnl_layout_fingerprint[] = \"" + literal(vnl::layout::layouttext(layout)) + "\";\n" +
           "const char vnl_layout_walk[] = \"" + literal(walk) + "\";\n" +
           "const char vnl_layout_description[] = " + cstring(description) + ";\n" +
           "const char vnl_layout_source[] = " + cstring(source) + ";\n" +
           "const char vnl_layout_schema[] = \"" + literal(schema) + "\";\n";
}

}  // namespace vnlc
