// driver.cpp - one run of the translator over open streams, and the reset
// that returns every module to its start state.
#include "vnl.h"

namespace {

void freefiles(void) {
    while (filelist) {
        FileDecl *f = filelist;
        // The head moves on before the delete, because the next pointer goes with the record.
        filelist = f->next;
        freedecls(f->fields);
        freesymbols(f->fieldtree);
        while (f->links) {
            LinkDecl *l = f->links;
            f->links = l->next;
            delete l;
        }
        delete f;
    }
}

void freeprocs(void) {
    while (proclist) {
        ProcDecl *p = proclist;
        proclist = p->next;
        delete p;
    }
}

void emitincludes(void) {
    static const char *const includes[] = {
#include "program_includes.inc"
    };
    indent = 0;
    for (const char *line : includes) {
        emitf("%s", line);
        newline();
    }
}

}  // namespace

// description = declarations "files" files-section "procedures" procedures-section
void translate(FILE *source, FILE *output) {
    infile = source;
    outfile = output;
    readchar();
    // The parsers test the current token, so one must be loaded before parsedecls starts.
    nexttoken();
    emitincludes();

    // Must precede emitdecls, which writes fieldno along with the declared globals: its size 4
    // gives a short, and since parsedecls puts new entries in front, it comes out last.
    declarefieldno();
    parsedecls(globals, vartree);
    emitdecls(globals);
    newline();

    expectkeyword(KW_FILES);
    filessection();

    expectkeyword(KW_PROCEDURES);
    procedures();
    if (tokenkind != TOK_EOF) error("Procedure definition expected");

    emitmenus();
    emitmain();
}

// Empties the lists, symbol trees and C names, so that a later translate does not meet names of an
// earlier run as duplicates. The output stream is only forgotten here, not closed; that stays with
// the caller.
void resetgenerator(void) {
    freedecls(globals);
    freedecls(locals);
    freesymbols(vartree);
    freesymbols(localtree);
    freesymbols(filetree);
    freesymbols(proctree);
    freefiles();
    freeprocs();

    outfile = nullptr;
    indent = 0;
    lexer = LexerState{};
    resetdiagnostics();
    resetcnames();
}
