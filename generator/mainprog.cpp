// mainprog.cpp - the generated program's main: open the files, create
// misc.dat on the first run, start the screen and the top menu.
#include "vnl.h"

namespace {

void line(const char *a, const char *b = "", const char *c = "", const char *d = "", const char *e = "") {
    newline();
    emit(a);
    emit(b);
    emit(c);
    emit(d);
    emit(e);
}

// A "{" line, with what follows one level deeper, and the "}" that ends it.
void openblock(void) {
    line("{");
    ++indent;
}

void closeblock(void) {
    --indent;
    line("}");
}

void emitopens(void) {
    for (const FileDecl *f = filelist; f; f = f->next) {
        if (istable(f)) continue;
        line(f->name, "file = opencreate (\"", f->name, ".dat\");");
        if (isindexed(f)) line(f->name, "indexfile = opencreate (\"", f->name, ".idx\");");
    }
}

void emitmiscinit(void) {
    for (const FileDecl *f = filelist; f; f = f->next) {
        if (istable(f)) {
            line("for (r=0; r!=");
            emitlong(f->tablesize);
            emit("; r++)");
            ++indent;
            line("mwrite (&", f->name, ",sizeof ", f->name, ");");
            --indent;
        } else {
            line(isindexed(f) ? "mblank4 ();" : "mblank3 ();");
        }
    }
}

}  // namespace

void emitmain(void) {
    indent = 0;
    line("main (void)");
    openblock();
    line("long r;");
    newline();
    emitopens();
    newline();
    line("miscfile = open (\"misc.dat\",O_RDWR);");
    line("if (miscfile < 0)");
    openblock();
    line("miscfile = open (\"misc.dat\",O_CREAT | O_TRUNC | O_RDWR,0777);");
    line("if (miscfile < 0)");
    openblock();
    line("printf (\"Can't create file misc.dat\\n\");");
    line("return 1;");
    closeblock();
    emitmiscinit();
    closeblock();
    newline();
    line("initvideo ();");
    line("execmenu (menu,-1,-1,0,0);");
    line("return 0;");
    closeblock();
}
