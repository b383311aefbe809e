// cnames.cpp - the C names of a description: every declared name and
// every name the generator derives from one is checked against the names
// the generated program already uses (C keywords, the macros and
// declarations of its headers, the exports of the libraries it links: the
// list reserved_names.cmake takes from them at build time) and against the
// names derived so far, so that no declaration turns into C that does not
// compile, or links to something else than it says.
#include "vnl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace {

struct ReservedName {
    const char *name;
    int kind;  // see reserved_names.cmake
};

const ReservedName reserved[] = {
#include "reserved_names.inc"
};

const char *const ckeywords[] = {
    "auto",     "break",     "case",           "char",          "const",    "continue", "default",
    "do",       "double",    "else",           "enum",          "extern",   "float",    "for",
    "goto",     "if",        "inline",         "int",           "long",     "register", "restrict",
    "return",   "short",     "signed",         "sizeof",        "static",   "struct",   "switch",
    "typedef",  "union",     "unsigned",       "void",          "volatile", "while",    "asm",
    "typeof",   "_bool",     "_complex",       "_imaginary",    "_alignas", "_alignof", "_atomic",
    "_generic", "_noreturn", "_static_assert", "_thread_local",
};

const char *const kinds[] = {
    "",
    "a macro of the C headers",
    "a name of the C library",
    "a name of the runtime",
    "a name of the terminal library",
};

int reservedkind(const std::string &name) {
    static const std::unordered_map<std::string, int> table = [] {
        std::unordered_map<std::string, int> t;
        for (const ReservedName &r : reserved) t.emplace(r.name, r.kind);
        return t;
    }();
    auto found = table.find(name);
    return found == table.end() ? 0 : found->second;
}

bool isckeyword(const std::string &name) {
    return std::any_of(std::begin(ckeywords), std::end(ckeywords),
                       [&name](const char *k) { return name == k; });
}

// menu, menu00, menu0001, ...: the arrays of the menu tree.
bool ismenuarray(const std::string &name) {
    if (name.compare(0, 4, "menu") != 0) return false;
    std::size_t digits = name.size() - 4;
    return digits % 2 == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The C names at file scope so far: what each one is.
struct Owner {
    std::string what;
    bool derived;  // made by the generator, not declared as such
};
std::map<std::string, Owner> cglobals;

void checkreserved(const std::string &name, bool member) {
    if (isckeyword(name)) error("'%s' is a C keyword", name.c_str());
    int kind = reservedkind(name);
    // A structure member is out of the way of everything but macros.
    if (kind == 1 || (kind && !member)) error("'%s' is %s", name.c_str(), kinds[kind]);
    if (member) return;
    if (name == "main") error("'main' is the generated program's main function");
    if (ismenuarray(name)) error("'%s' is the name of a generated menu array", name.c_str());
}

void enter(const std::string &name, const std::string &what, bool derived, const char *file) {
    auto [at, added] = cglobals.emplace(name, Owner{what, derived});
    // A second declaration in the same list is "Symbol redefined".
    if (added || at->second.what == what) return;
    if (file) error("'%s' of file '%s' clashes with %s", name.c_str(), file, at->second.what.c_str());
    error("'%s' clashes with %s", name.c_str(), at->second.what.c_str());
}

}  // namespace

void checkdeclaration(const char *name, NameUse use) {
    std::string n = name;
    checkreserved(n, use == NAME_FIELD);
    switch (use) {
        case NAME_GLOBAL:
            enter(n, "global '" + n + "'", false, nullptr);
            break;
        case NAME_PROCEDURE:
            enter(n, "procedure '" + n + "'", false, nullptr);
            break;
        case NAME_LOCAL: {
            // A local hides a global or procedure of its name in its own
            // procedure only; the names the generator writes there stay.
            auto found = cglobals.find(n);
            if (found != cglobals.end() && found->second.derived)
                error("'%s' clashes with %s", name, found->second.what.c_str());
            break;
        }
        case NAME_FILE: {
            enter(n, "the record of file '" + n + "'", true, nullptr);
            static const struct {
                const char *prefix, *suffix, *what;
            } derived[] = {
                {"", "file", "the handle"},
                {"", "ptr", "the position"},
                {"", "indexfile", "the index handle"},
                {"blank", "", "the blank record"},
                {"", "miscoff", "the misc.dat offset"},
            };
            for (const auto &d : derived) {
                std::string c = d.prefix + n + d.suffix;
                checkreserved(c, false);
                enter(c, std::string(d.what) + " of file '" + n + "'", true, name);
            }
            break;
        }
        case NAME_FIELD:
            break;
    }
}

void checkmembers(const FileDecl *f) {
    for (const VarDecl *d = f->fields; d; d = d->next) {
        if (!isaddedmember(f, d->name)) continue;
        // Known only once every file is read; reported at the field.
        lineno = d->line;
        reportat(d->line, d->column);
        error("Field '%s' of file '%s' clashes with a member the generator adds", d->name, f->name);
    }
}

void resetcnames(void) {
    cglobals.clear();
}
