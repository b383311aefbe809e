// The reference of the language names everything the generator knows: every
// keyword of its keyword table and every message it can print. The lists are
// read from the generator's sources, so a keyword or message added there
// fails here until it is documented. The editor syntax files are checked
// against the same keyword table.
#include "docs_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using vnl::docs::unescapeC;
using vnl::test::readtext;

namespace {

const fs::path kTop = VNL_SOURCE_DIR;

// Where the generator keeps its keyword table: the string literals of this
// X-macro (one X(ID, "text") a line) are the keywords.
const fs::path kKeywordSource = kTop / "generator" / "vnl.h";
const std::regex kKeywordTable(R"(#define VNL_KEYWORDS\(X\)((?:[^\n]*\\\n)*[^\n]*))");

// Calls whose first string literal is a message of the generator.
const std::regex kMessageCall(
    R"re(\b(?:error|warning|expecttoken\s*\([^,()]*,)\s*\(?\s*"((?:[^"\\]|\\.)*)")re");
// The driver prints its command-line messages itself.
const std::regex kPrintfCall(R"re(\bprintf\s*\(\s*"((?:[^"\\]|\\.)*)")re");
const std::regex kLiteral(R"re("((?:[^"\\]|\\.)*)")re");

std::vector<std::string> literals(const std::string &text, const std::regex &re) {
    std::vector<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
        found.push_back(unescapeC((*m)[1]));
    return found;
}

std::vector<std::string> keywords() {
    std::smatch table;
    std::string source = readtext(kKeywordSource);
    if (!std::regex_search(source, table, kKeywordTable)) return {};
    return literals(table[1], kLiteral);
}

std::set<std::string> messages() {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(kTop / "generator")) {
        if (entry.path().extension() != ".cpp") continue;
        std::string source = readtext(entry.path());
        for (auto &m : literals(source, kMessageCall)) found.insert(m);
        if (entry.path().filename() == "main.cpp")
            for (auto &m : literals(source, kPrintfCall))
                if (m.rfind("Varnel", 0) != 0) found.insert(m);
    }
    found.erase("%s");  // a message passed on from elsewhere
    return found;
}

// A message is documented as written in the code (with %s, %c, %d, %ld), or
// filled in: each conversion then stands for some text on the same line.
bool documents(const std::string &page, const std::string &message) {
    if (page.find(message) != std::string::npos) return true;
    std::string pattern;
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '%') {
            size_t j = i + 1;
            while (j < message.size() && std::isalpha(static_cast<unsigned char>(message[j])) &&
                   message[j] == 'l')
                ++j;
            if (j < message.size() && std::string("sdc").find(message[j]) != std::string::npos) {
                pattern += "[^\\n`|]+";
                i = j;
                continue;
            }
        }
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return std::regex_search(page, std::regex(pattern));
}

std::string join(const std::vector<std::string> &items) {
    std::string s;
    for (auto &i : items) s += "\n  " + i;
    return s;
}

TEST(LanguageReference, NamesEveryKeywordOfTheGenerator) {
    std::vector<std::string> all = keywords();
    ASSERT_GE(all.size(), 60u) << "keyword table not found in " << kKeywordSource
                               << "; retarget kKeywordTable";
    std::string page = readtext(kTop / "docs" / "language.md");
    std::vector<std::string> missing;
    for (auto &k : all)
        if (page.find("`" + k + "`") == std::string::npos) missing.push_back(k);
    EXPECT_TRUE(missing.empty()) << "docs/language.md lacks the keywords:" << join(missing);
}

TEST(LanguageReference, ExplainsEveryMessageOfTheGenerator) {
    std::set<std::string> all = messages();
    ASSERT_GE(all.size(), 40u) << "messages of the generator not found; retarget kMessageCall";
    std::string page = readtext(kTop / "docs" / "language.md");
    std::vector<std::string> missing;
    for (auto &m : all)
        if (!documents(page, m)) missing.push_back(m);
    EXPECT_TRUE(missing.empty()) << "docs/language.md lacks the messages:" << join(missing);
}

TEST(LanguageReference, MessageMatchingNeedsTheWholeMessage) {
    const std::string page = "| `Label '%s' is not defined` |\n| `Symbol 'x' redefined` |\n";
    EXPECT_TRUE(documents(page, "Label '%s' is not defined"));
    EXPECT_TRUE(documents(page, "Symbol '%s' redefined"));
    EXPECT_FALSE(documents(page, "Label '%s' defined twice"));
    EXPECT_FALSE(documents(page, "Symbol '%s' is unknown"));
}

// The words an editor highlights as keywords must be exactly the keyword
// table: a missing one is shown as a name, a stray one hides a name.
std::set<std::string> words(const std::string &text, const std::regex &re) {
    std::set<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m) {
        std::string list = (*m)[1];
        std::regex word(R"([a-z_]+)");
        for (std::sregex_iterator w(list.begin(), list.end(), word), e; w != e; ++w) found.insert(w->str());
    }
    return found;
}

void expectSameWords(const std::set<std::string> &highlighted, const std::string &file) {
    std::vector<std::string> all = keywords();
    ASSERT_GE(all.size(), 60u);
    std::set<std::string> table(all.begin(), all.end());
    std::vector<std::string> missing, stray;
    std::set_difference(table.begin(), table.end(), highlighted.begin(), highlighted.end(),
                        std::back_inserter(missing));
    std::set_difference(highlighted.begin(), highlighted.end(), table.begin(), table.end(),
                        std::back_inserter(stray));
    EXPECT_TRUE(missing.empty()) << file << " lacks the keywords:" << join(missing);
    EXPECT_TRUE(stray.empty()) << file << " highlights words that are no keywords:" << join(stray);
}

TEST(EditorSupport, VimSyntaxHighlightsExactlyTheKeywords) {
    std::string vim = readtext(kTop / "editors" / "vim" / "syntax" / "vnl.vim");
    expectSameWords(words(vim, std::regex(R"(syn(?:tax)? keyword vnl[A-Za-z]+ ([a-z_ ]+))")),
                    "syntax/vnl.vim");
}

TEST(EditorSupport, TextMateGrammarHighlightsExactlyTheKeywords) {
    std::string grammar = readtext(kTop / "editors" / "vnl.tmLanguage.json");
    expectSameWords(words(grammar, std::regex(R"re("match":\s*"\(\?i\)\\\\b\(([a-z_|]+)\)\\\\b")re")),
                    "vnl.tmLanguage.json");
}

}  // namespace
