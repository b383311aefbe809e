// The Vim syntax file as Vim itself applies it: Vim runs without a terminal
// on a small description and names the syntax group under chosen
// characters.
#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kTop = VNL_SOURCE_DIR;

// Lines 1 to 7; comments, a string ending in a backslash, and the
// operators that share characters with a comment's delimiters.
const std::vector<std::string> kSource = {
    "/* a comment */ int 2 n",
    "/* spans two",
    "   lines, shut by asterisks **/ files",
    "procedures",
    "p \"C:\\\" { n = 4 / 2 * 3 }",
    "q { n = 6 /*why*/ }",
    "r \"Menu!Item\\x41\" { }",
};

// A case asks for the group of one character; the rest of the needle only picks out which
// occurrence is meant.
struct Case {
    int line;            // 1 = first
    const char *needle;  // the first character of its first occurrence on the line
    const char *group;   // "" for plain text
};

const Case kCases[] = {
    {1, "/*", "vnlComment"},
    {1, "* a", "vnlComment"},
    {1, "comment", "vnlComment"},
    {1, "int", "vnlType"},
    {2, "spans", "vnlComment"},
    {3, "lines", "vnlComment"},
    {3, "**/", "vnlComment"},
    {3, "files", "vnlSection"},
    {5, "C:", "vnlString"},
    {5, "{", ""},
    {5, "/ 2", "vnlOperator"},
    {5, "* 3", "vnlOperator"},
    {6, "/*why", "vnlComment"},
    {6, "why", "vnlComment"},
    {6, "}", ""},
    {7, "!", "vnlMenuSep"},
    {7, "\\x41", "vnlEscape"},
    {7, "{", ""},
};

int column(const std::string &line, const std::string &needle) {
    std::size_t at = line.find(needle);
    return at == std::string::npos ? -1 : static_cast<int>(at) + 1;
}

TEST(EditorSupport, VimHighlightsCommentsAndEndsStringsAtTheQuote) {
    vnl::test::TempDir dir("vnl-vim");
    fs::path source = dir / "app.vnl";
    {
        // The inner block closes the stream, so the text is on disk before Vim opens it.
        std::ofstream out(source);
        for (const std::string &line : kSource) out << line << "\n";
    }
    fs::path answers = dir / "groups.txt";
    std::ostringstream positions;
    for (const Case &c : kCases) {
        int col = column(kSource[c.line - 1], c.needle);
        ASSERT_GT(col, 0) << c.needle;
        // tellp() is 0 only before the first pair, so the list starts "[1,1],[1,2]" without a
        // leading comma.
        positions << (positions.tellp() ? "," : "") << "[" << c.line << "," << col << "]";
    }
    fs::path script = dir / "ask.vim";
    {
        std::ofstream out(script);
        // The runtime path must be set before filetype and syntax are switched on, and the file
        // opened after both, so that its type is detected and its syntax loaded before synID asks.
        out << "set runtimepath^=" << (kTop / "editors" / "vim").string() << "\n"
            << "filetype on\nsyntax on\n"
            << "edit " << source.string() << "\n"
            << "let groups = []\n"
            << "for [l, c] in [" << positions.str() << "]\n"
            << "  call add(groups, synIDattr(synID(l, c, 1), 'name'))\n"
            << "endfor\n"
            << "call writefile([&filetype] + groups, '" << answers.string() << "')\n"
            << "qall!\n";
    }
    // -u NONE and -i NONE keep the user's own settings and history out of the result, and -es runs
    // the script without a screen.
    CommandResult r = runCommand({"vim", "-u", "NONE", "-i", "NONE", "-N", "-es", "-S", script.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(vnl::test::readfile(answers));
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // The file holds the filetype and then one line for each case. A character without a group
    // still writes an empty line, so the count holds and the indexing below stays in range.
    ASSERT_EQ(got.size(), std::size(kCases) + 1) << r.out;
    EXPECT_EQ(got[0], "vnl") << "ftdetect names *.vnl files";
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        EXPECT_EQ(got[i + 1], c.group)
            << "line " << c.line << " at '" << c.needle << "': " << kSource[c.line - 1];
    }
}

}  // namespace
