// stmt_labels.cpp - labels of one procedure: every jump must reach a label
// of the same procedure, and a label is defined once.  Checked in the same
// single pass: definitions and first jumps are remembered while the body is
// read and compared at its closing brace.
#include "stmt.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace {

// Upper-case macro names of the headers a generated program includes,
// sorted; a label with one of these names would not survive the
// preprocessor.
const char *const reserved[] = {
    "",
#include "reserved_labels.inc"
};

bool isreserved(const std::string &label) {
    return std::binary_search(std::begin(reserved), std::end(reserved), label.c_str(),
                              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
}

std::map<std::string, std::int32_t> defined;  // label -> line
struct Jump {
    std::int32_t line;  // as vnl reports it
    std::int32_t tokenline;
    int tokencolumn;
};
std::map<std::string, Jump> jumpedto;  // label -> first jump

// The line of the current token: the look-ahead character may already be
// the line feed that ends the token's line.
std::int32_t tokenline(void) {
    return curchar == '\n' ? lineno - 1 : lineno;
}

std::string currentlabel(void) {
    expectlabel();
    std::string label = tokentext;
    for (char &c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return label;
}

}  // namespace

std::string labeldefinition(void) {
    std::string label = currentlabel();
    if (isreserved(label)) error("Label '%s' is a reserved name", tokentext);
    if (!defined.emplace(label, tokenline()).second) {
        lineno = tokenline();
        error("Label '%s' defined twice", tokentext);
    }
    return label;
}

std::string labelreference(void) {
    std::string label = currentlabel();
    jumpedto.emplace(label, Jump{tokenline(), lexer.tokenline, lexer.tokencolumn});
    return label;
}

void beginprocedure(const ProcDecl *) {
    defined.clear();
    jumpedto.clear();
    // Default widths start from the lexer's size attributes, as they stand.
    remembersize();
}

void endprocedure(const ProcDecl *) {
    const std::string *missing = nullptr;
    const Jump *first = nullptr;
    for (const auto &[label, at] : jumpedto)
        if (!defined.count(label) && (!missing || at.line < first->line)) {
            missing = &label;
            first = &at;
        }
    if (missing) {
        std::string name = *missing;
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The message belongs to the jump, not to the end of the procedure.
        lineno = first->line;
        reportat(first->tokenline, first->tokencolumn);
        error("Label '%s' is not defined", name.c_str());
    }
    defined.clear();
    jumpedto.clear();
}
