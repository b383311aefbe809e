// decls.cpp - the five data types: declaration lists, their C declarations
// and blank initialisers, and the predefined global fieldno.
#include "vnl.h"

#include <cstdio>

VarDecl *globals = nullptr;
VarDecl *locals = nullptr;

namespace {

// A size parameter: an integer constant that fits the 8-bit size fields.
std::int8_t sizeparameter(void) {
    std::int32_t value = expectinteger();
    if (value > MAXSIZE) error("Size %ld too large (at most %d)", static_cast<long>(value), MAXSIZE);
    return static_cast<std::int8_t>(value);
}

int typeof_keyword(void) {
    if (tokenkind != TOK_KEYWORD) return -1;
    switch (tokenkeyword) {
        case KW_INT:
            return TYPE_INT;
        case KW_FLOAT:
            return TYPE_FLOAT;
        case KW_DATE:
            return TYPE_DATE;
        case KW_STR:
            return TYPE_STR;
        case KW_PTR:
            return TYPE_PTR;
        default:
            return -1;
    }
}

// The C type of a declared variable, with the space before its name; a ptr
// is a record position.
const char *ctype(const VarDecl *d) {
    switch (d->type) {
        case TYPE_INT:
            switch (intbytes(d->size)) {
                case 1:
                    return "signed char ";
                case 2:
                    return "short ";
                default:
                    return "long ";
            }
        case TYPE_FLOAT:
            return "double ";
        case TYPE_DATE:
            return "unsigned short ";
        case TYPE_STR:
            return "char ";
        default:
            return "long ";  // TYPE_PTR
    }
}

}  // namespace

int intbytes(int digits) {
    if (digits == 1 || digits == 2) return 1;
    if (digits == 3 || digits == 4) return 2;
    return 4;
}

// declarations = {("int" size | "float" size decimals | "date" | "str" size
//                 | "ptr") name}
void parsedecls(VarDecl *&list, SymbolNode *&tree) {
    for (int type; (type = typeof_keyword()) >= 0;) {
        VarDecl d{};
        d.type = type;
        nexttoken();
        if (type == TYPE_INT || type == TYPE_FLOAT || type == TYPE_STR) d.size = sizeparameter();
        if (type == TYPE_FLOAT) d.decimals = sizeparameter();
        // Only a name may be declared: a keyword, number or string here
        // would be written into the C text as a declarator.
        if (tokenkind != TOK_UNKNOWN && tokenkind != TOK_VAR && tokenkind != TOK_FILE &&
            tokenkind != TOK_PROC)
            error("Variable name expected");
        copyname(d.name, tokentext);
        d.line = lexer.tokenline;
        d.column = lexer.tokencolumn;
        checkdeclaration(d.name, &tree == &vartree     ? NAME_GLOBAL
                                 : &tree == &localtree ? NAME_LOCAL
                                                       : NAME_FIELD);
        nexttoken();
        // A second declaration is reported at its name.
        if (findsymbol(tree, d.name)) reportat(d.line, d.column);
        auto *decl = new VarDecl(d);
        decl->next = list;
        list = decl;
        insertsymbol(decl->name, tree, decl);
    }
}

void emitdecls(const VarDecl *list) {
    for (const VarDecl *d = list; d; d = d->next)
        if (d->type == TYPE_STR)
            emitline("%s%s[%d];", ctype(d), d->name, d->size);
        else
            emitline("%s%s;", ctype(d), d->name);
}

void emitblank(const VarDecl *decl) {
    newline();
    switch (decl->type) {
        case TYPE_DATE:
            emitf("BLANKDATE,");
            break;
        case TYPE_STR:
            for (int i = 0; i < decl->size; i++) emitf("' ',");
            break;
        default:
            emitf("0,");
            break;
    }
}

void freedecls(VarDecl *&list) {
    while (list) {
        VarDecl *next = list->next;
        delete list;
        list = next;
    }
}

void declarefieldno(void) {
    auto *d = new VarDecl{};
    snprintf(d->name, sizeof d->name, "fieldno");
    d->type = TYPE_INT;
    d->size = 4;
    d->next = globals;
    globals = d;
    insertsymbol(d->name, vartree, d);
}
