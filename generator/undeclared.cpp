// undeclared.cpp - the notes for vnlc about a name that is not declared and
// about a '{' left open, and the braces still open that they point to.
//
// Everything here runs only once an error is about to stop translation:
// it may read the rest of the source.
#include "vnl.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Brace {
    std::int32_t line;
    int column;
};
std::vector<Brace> openbraces;

// Edit distance of two names (insertions, deletions, substitutions).
std::size_t distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void nearest(const SymbolNode *tree, const std::string &name, std::string &best, std::size_t &bestdistance) {
    for (; tree; tree = tree->right) {
        nearest(tree->left, name, best, bestdistance);
        std::size_t d = distance(name, tree->name);
        if (d < bestdistance) {
            best = tree->name;
            bestdistance = d;
        }
    }
}

// What the rest of the source holds: the names at the very start of a
// line, where procedure headers stand, with their lines; and what follows
// the current token (its first character that is no blank, and the word
// it begins).
struct Rest {
    std::vector<std::pair<std::string, std::int32_t>> headers;
    int next = EOF;
    std::string nextword;
};

bool isnamechar(int c) {
    return c != EOF && (std::isalnum(c) || c == '_');
}

Rest rest(void) {
    Rest r;
    enum { BLANKS, WORD, DONE } follow = BLANKS;
    auto track = [&](int c) {
        if (follow == BLANKS) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return;
            r.next = c;
            follow = c != EOF && std::isalpha(c) ? WORD : DONE;
        }
        if (follow != WORD) return;
        if (isnamechar(c) && r.nextword.size() < NAMELEN)
            r.nextword += static_cast<char>(std::tolower(c));
        else
            follow = DONE;
    };
    track(curchar);
    std::int32_t line = lineno;
    bool linestart = curchar == '\n';
    bool inword = false;
    std::string word;
    for (int c = getc(infile);; c = getc(infile)) {
        track(c);
        bool letter = isnamechar(c);
        if (inword && !letter) {
            bool header = c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '{';
            if (header) r.headers.emplace_back(word, line);
            inword = false;
        }
        if (c == EOF) return r;
        if (c == '\n') {
            ++line;
            linestart = true;
            continue;
        }
        if (linestart && letter && !inword) {
            inword = true;
            word.clear();
        }
        if (inword) word += static_cast<char>(std::tolower(c));
        linestart = false;
    }
}

}  // namespace

OpenBrace::OpenBrace() {
    openbraces.push_back(Brace{lexer.tokenline, lexer.tokencolumn});
}

OpenBrace::~OpenBrace() {
    openbraces.pop_back();
}

void explainunknown(bool statementstart) {
    if (!diagfile) return;
    if (tokenkind == TOK_EOF) {
        if (statementstart && !openbraces.empty())
            notenextat(openbraces.back().line, openbraces.back().column,
                       "the source ends before the '}' of this '{'");
        return;
    }
    if (tokenkind != TOK_UNKNOWN) return;
    std::string name = tokentext;
    std::string best;
    std::size_t bestdistance = name.size() / 3 + 2;
    for (const SymbolNode *tree : {localtree, vartree, filetree, proctree})
        nearest(tree, name, best, bestdistance);
    Rest after = rest();
    std::int32_t bestline = 0;
    for (const auto &[header, line] : after.headers) {
        if (header == name) {
            notenext(
                "procedure '%s' is defined on line %ld, below its use; define it above the procedures "
                "that call it",
                name.c_str(), static_cast<long>(line));
            return;
        }
        std::size_t d = distance(name, header);
        if (d < bestdistance) {
            best = header;
            bestdistance = d;
            bestline = line;
        }
    }
    // A procedure header where a statement should stand: the '}' of the
    // procedure before it (or of a block inside it) is missing.
    static const char *const types[] = {"int", "float", "date", "str", "ptr"};
    bool header = after.next == '{' || after.next == '"' ||
                  std::find(std::begin(types), std::end(types), after.nextword) != std::end(types);
    if (statementstart && header && !openbraces.empty()) {
        notenextat(openbraces.back().line, openbraces.back().column,
                   "'%s' on line %ld looks like the next procedure, but this '{' is not closed yet",
                   name.c_str(), static_cast<long>(lexer.tokenline));
        return;
    }
    if (best.empty())
        notenext("'%s' is not declared", name.c_str());
    else if (bestline)
        notenext("'%s' is not declared; did you mean '%s' (defined on line %ld, below its use)?",
                 name.c_str(), best.c_str(), static_cast<long>(bestline));
    else
        notenext("'%s' is not declared; did you mean '%s'?", name.c_str(), best.c_str());
}
