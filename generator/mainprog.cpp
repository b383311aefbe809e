// mainprog.cpp - the generated program's main: open the files, create
// misc.dat on the first run, start the screen and the top menu.
#include "vnl.h"

namespace {

// A "{" line, with what follows one level deeper, and the "}" that ends it.
void openblock(void) {
    emitline("{");
    ++indent;
}

void closeblock(void) {
    --indent;
    emitline("}");
}

void emitopens(void) {
    for (const FileDecl *f = filelist; f; f = f->next) {
        if (istable(f)) continue;
        emitline("%sfile = opencreate (\"%s.dat\");", f->name, f->name);
        if (isindexed(f)) emitline("%sindexfile = opencreate (\"%s.idx\");", f->name, f->name);
    }
}

void emitmiscinit(void) {
    for (const FileDecl *f = filelist; f; f = f->next) {
        if (istable(f)) {
            emitline("for (r=0; r!=%ld; r++)", static_cast<long>(f->tablesize));
            ++indent;
            emitline("mwrite (&%s,sizeof %s);", f->name, f->name);
            --indent;
        } else {
            emitline("%s", isindexed(f) ? "mblank4 ();" : "mblank3 ();");
        }
    }
}

}  // namespace

void emitmain(void) {
    indent = 0;
    emitline("main (void)");
    openblock();
    emitline("long r;");
    newline();
    emitopens();
    newline();
    emitline("miscfile = open (\"misc.dat\",O_RDWR);");
    emitline("if (miscfile < 0)");
    openblock();
    emitline("miscfile = open (\"misc.dat\",O_CREAT | O_TRUNC | O_RDWR,0777);");
    emitline("if (miscfile < 0)");
    openblock();
    emitline("%s", "printf (\"Can't create file misc.dat\\n\");");
    emitline("return 1;");
    closeblock();
    emitmiscinit();
    closeblock();
    newline();
    emitline("initvideo ();");
    emitline("execmenu (menu,-1,-1,0,0);");
    emitline("return 0;");
    closeblock();
}
