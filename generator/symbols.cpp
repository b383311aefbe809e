// symbols.cpp - symbol trees by name, and the two ways of reporting.
//
// The trees are binary search trees in strcmp order.  They are kept
// balanced (AA tree: the level field), so that a description that declares
// its names in sorted order is still translated in n log n time; the
// look-up path is that of any binary search tree.
#include "vnl.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

SymbolNode *vartree = nullptr;
SymbolNode *localtree = nullptr;
SymbolNode *filetree = nullptr;
SymbolNode *proctree = nullptr;
FILE *msgfile = stdout;
FILE *diagfile = nullptr;

namespace {

SymbolNode *skew(SymbolNode *t) {
    if (t->left && t->left->level == t->level) {
        SymbolNode *l = t->left;
        t->left = l->right;
        l->right = t;
        return l;
    }
    return t;
}

SymbolNode *split(SymbolNode *t) {
    if (t->right && t->right->right && t->right->right->level == t->level) {
        SymbolNode *r = t->right;
        t->right = r->left;
        r->left = t;
        r->level++;
        return r;
    }
    return t;
}

// Inserts below t; returns the new subtree root.  *added tells whether a
// node was added (false: the name was there already).
SymbolNode *insertnode(SymbolNode *t, SymbolNode *node, bool *added) {
    if (!t) {
        *added = true;
        return node;
    }
    int c = strcmp(t->name, node->name);
    if (c == 0) {
        *added = false;
        return t;
    }
    if (c > 0)
        t->left = insertnode(t->left, node, added);
    else
        t->right = insertnode(t->right, node, added);
    return split(skew(t));
}

struct Position {
    bool set = false;
    std::int32_t line = 0;
    int column = 0;
};
Position reportposition;
std::string pendingnote;
Position noteposition;  // not set: the error's line, no column

void diagnostic(const char *severity, std::int32_t line, int column, const char *text) {
    fprintf(diagfile, "%s\t%ld\t%d\t%s\n", severity, static_cast<long>(line), column, text);
}

void vreport(const char *kind, const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    fprintf(msgfile, "%s %ld: ", kind, static_cast<long>(lineno));
    vfprintf(msgfile, format, args);
    putc('\n', msgfile);
    if (diagfile) {
        char text[TEXTLEN + 200];
        vsnprintf(text, sizeof text, format, copy);
        std::string severity = kind;  // in lower case
        severity[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(severity[0])));
        std::int32_t line = reportposition.set ? reportposition.line : lexer.tokenline;
        int column = reportposition.set ? reportposition.column : lexer.tokencolumn;
        diagnostic(severity.c_str(), line, column, text);
        if (kind[0] == 'E' && !pendingnote.empty()) {
            if (noteposition.set)
                diagnostic("note", noteposition.line, noteposition.column, pendingnote.c_str());
            else
                diagnostic("note", line, 0, pendingnote.c_str());
        }
        fflush(diagfile);
    }
    va_end(copy);
    resetdiagnostics();
}

}  // namespace

void reportat(std::int32_t line, int column) {
    reportposition = Position{true, line, column};
}

void resetdiagnostics(void) {
    reportposition = Position{};
    pendingnote.clear();
    noteposition = Position{};
}

void notenext(const char *format, ...) {
    char text[TEXTLEN + 200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pendingnote = text;
    noteposition = Position{};
}

void notenextat(std::int32_t line, int column, const char *format, ...) {
    char text[TEXTLEN + 200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pendingnote = text;
    noteposition = Position{true, line, column};
}

void insertsymbol(const char *name, SymbolNode *&tree, void *value) {
    // Two declarations of one name would be two C declarations of it.
    if (findsymbol(tree, name)) error("Symbol '%s' redefined", name);
    auto *node = static_cast<SymbolNode *>(xmalloc(sizeof(SymbolNode)));
    node->left = node->right = nullptr;
    copyname(node->name, name);
    node->value = value;
    node->level = 1;
    bool added = false;
    tree = insertnode(tree, node, &added);
    if (!added) free(node);  // the tree holds the name already
}

void copyname(char (&name)[NAMELEN + 1], const char *text) {
    size_t n = strnlen(text, NAMELEN);
    memcpy(name, text, n);
    name[n] = '\0';
}

void *findsymbol(const SymbolNode *tree, const char *name) {
    while (tree) {
        int c = strcmp(tree->name, name);
        if (c == 0) return tree->value;
        tree = c > 0 ? tree->left : tree->right;
    }
    return nullptr;
}

void freesymbols(SymbolNode *&tree) {
    std::vector<SymbolNode *> pending;
    if (tree) pending.push_back(tree);
    while (!pending.empty()) {
        SymbolNode *n = pending.back();
        pending.pop_back();
        if (n->left) pending.push_back(n->left);
        if (n->right) pending.push_back(n->right);
        free(n);
    }
    tree = nullptr;
}

void error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[TEXTLEN + 200];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    vreport("Error", format, args);
    va_end(args);
    throw GenError{lineno, text};
}

void warning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport("Warning", format, args);
    va_end(args);
}

void *xmalloc(std::size_t size) {
    void *p = malloc(size ? size : 1);
    if (!p) error("Out of memory");
    return p;
}
