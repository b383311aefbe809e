// decls.cpp - the five data types: declaration lists, their C declarations
// and blank initialisers, and the predefined global fieldno.
#include "vnl.h"

#include <cstdio>

VarDecl *globals = nullptr;
VarDecl *locals = nullptr;

namespace {

// A size parameter: an integer constant that fits the 8-bit size fields.
std::int8_t sizeparameter(void)
{
    std::int32_t value = expectinteger();
    if (value > MAXSIZE)
        error("Size %ld too large (at most %d)", static_cast<long>(value), MAXSIZE);
    return static_cast<std::int8_t>(value);
}

int typeof_keyword(void)
{
    if (tokenkind != TOK_KEYWORD)
        return -1;
    switch (tokenkeyword) {
    case KW_INT: return TYPE_INT;
    case KW_FLOAT: return TYPE_FLOAT;
    case KW_DATE: return TYPE_DATE;
    case KW_STR: return TYPE_STR;
    case KW_PTR: return TYPE_PTR;
    default: return -1;
    }
}

} // namespace

void parsedecls(VarDecl *&list, SymbolNode *&tree)
{
    for (int type; (type = typeof_keyword()) >= 0;) {
        VarDecl d{};
        d.type = type;
        nexttoken();
        if (type == TYPE_INT || type == TYPE_FLOAT || type == TYPE_STR)
            d.size = sizeparameter();
        if (type == TYPE_FLOAT)
            d.decimals = sizeparameter();
        // Only a name may be declared: a keyword, number or string here
        // would be written into the C text as a declarator.
        if (tokenkind != TOK_UNKNOWN && tokenkind != TOK_VAR &&
            tokenkind != TOK_FILE && tokenkind != TOK_PROC)
            error("Variable name expected");
        copyname(d.name, tokentext);
        nexttoken();
        auto *decl = new VarDecl(d);
        decl->next = list;
        list = decl;
        insertsymbol(decl->name, tree, decl);
    }
}

void emitdecls(const VarDecl *list)
{
    for (const VarDecl *d = list; d; d = d->next) {
        newline();
        switch (d->type) {
        case TYPE_INT:
            if (d->size == 1 || d->size == 2)
                emit("signed char ");
            else if (d->size == 3 || d->size == 4)
                emit("short ");
            else
                emit("long ");
            emit(d->name);
            emit(";");
            break;
        case TYPE_FLOAT:
            emit("double ");
            emit(d->name);
            emit(";");
            break;
        case TYPE_DATE:
            emit("unsigned short ");
            emit(d->name);
            emit(";");
            break;
        case TYPE_STR:
            emit("char ");
            emit(d->name);
            emit("[");
            emitlong(d->size);
            emit("];");
            break;
        case TYPE_PTR:
            emit("long ");
            emit(d->name);
            emit(";");
            break;
        }
    }
}

void emitblank(const VarDecl *decl)
{
    newline();
    switch (decl->type) {
    case TYPE_DATE:
        emit("BLANKDATE,");
        break;
    case TYPE_STR:
        for (int i = 0; i < decl->size; i++)
            emit("' ',");
        break;
    default:
        emit("0,");
        break;
    }
}

void freedecls(VarDecl *&list)
{
    while (list) {
        VarDecl *next = list->next;
        delete list;
        list = next;
    }
}

void declarefieldno(void)
{
    auto *d = new VarDecl{};
    snprintf(d->name, sizeof d->name, "fieldno");
    d->type = TYPE_INT;
    d->size = 4;
    d->next = globals;
    globals = d;
    insertsymbol(d->name, vartree, d);
}
