// procs.cpp - the procedure loop: one C function per procedure.
#include "vnl.h"

#include <cstdio>

ProcDecl *proclist = nullptr;

namespace {

bool hascomponent(const std::string &path) {
    return path.find_first_not_of('!') != std::string::npos;
}

// A menu box is its longest label plus four columns wide; a longer label
// than the screen can show is refused here, at the procedure's header.
void checkmenulabels(const std::string &path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('!', start);
        if (end == std::string::npos) end = path.size();
        std::string label = path.substr(start, end - start);
        if (cliterallength(label.c_str()) > MAXMENULABEL)
            error("Menu label '%s' is longer than %d characters", label.c_str(), MAXMENULABEL);
        start = end + 1;
    }
}

void freelocals(void) {
    freedecls(locals);
    freesymbols(localtree);
}

// procedure = name [menu-path] declarations "{" statement* "}"
void procedure(void) {
    char name[NAMELEN + 1];
    copyname(name, tokentext);
    checkdeclaration(name, NAME_PROCEDURE);  // before anything is allocated
    auto *p = new ProcDecl{};
    copyname(p->name, name);
    p->next = proclist;
    proclist = p;
    insertsymbol(p->name, proctree, p);
    nexttoken();

    if (tokenkind == TOK_STRING) {
        // A menu string with no item text would give an item without a
        // label: refused rather than silently left out of the menus.
        if (!hascomponent(tokentext)) error("Empty menu path");
        // The labels are written into the menu tables between quotes.
        checkstring(tokentext, tokensize, "menu path");
        checkmenulabels(tokentext);
        p->hasmenupath = true;
        p->menupath = tokentext;
        p->pathline = lexer.tokenline;
        p->pathcolumn = lexer.tokencolumn;
        nexttoken();
    }

    indent = 0;
    emitline("void %s (void)", p->name);
    emitline("{");
    indent = 1;

    parsedecls(locals, localtree);
    if (locals) {
        emitdecls(locals);
        newline();
    }
    if (tokenkind != TOK_OPENBRACE) error("'{' expected");
    {
        OpenBrace open;
        nexttoken();
        beginprocedure(p);
        while (tokenkind != TOK_CLOSEBRACE) statement();
    }
    endprocedure(p);
    // The locals go before the next token is read, so the next procedure
    // may carry the name of one of them.
    freelocals();
    nexttoken();
    indent = 0;
    emitline("}");
    newline();
}

}  // namespace

// procedures-section = procedure*  (after the keyword "procedures")
void procedures(void) {
    while (tokenkind == TOK_UNKNOWN) procedure();
}
