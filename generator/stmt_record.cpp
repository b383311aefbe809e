// stmt_record.cpp - the record statements: select, find, read, write,
// create, delete, link, unlink and scroll.  Each one is a call of the files
// runtime (or of the scroll editor) whose arguments come almost all from
// the file's declaration.
#include "stmt.h"

#include <cstdio>
#include <string>

namespace {

// The file named by the current token ("File name expected" otherwise).
FileDecl *filename(void) {
    expectfilename();
    return tokenfile;
}

void emitname(const FileDecl *f, const char *suffix = "") {
    emit(f->name);
    emit(suffix);
}

void emitsize(int size) {
    emitlong(size);
}

// Keyed statements name the key field and the index handle, which only an
// indexed file that is not a table has.
void requireindex(const FileDecl *f) {
    if (!isindexed(f) || istable(f)) error("'%s' is not an indexed file", f->name);
}

// Statements on the record chain need the file's own data file.
void requiredatafile(const FileDecl *f) {
    if (istable(f)) error("'%s' is a table", f->name);
}

// link, unlink and scroll need the parent in the child's on clause.
void requirechild(const FileDecl *child, const FileDecl *parent) {
    for (const LinkDecl *l = child->links; l; l = l->next)
        if (l->file == parent) return;
    error("'%s' is not linked to '%s'", child->name, parent->name);
}

// "F.key,keysize": the key field of the current record and its size.
void emitkey(const FileDecl *f) {
    emitname(f, ".");
    emit(f->key.name);
    emit(",");
    emitsize(f->key.size);
}

// "Ffile,Findexfile,&Fptr,&F,sizeof F,"
void emitkeyedhead(const FileDecl *f) {
    emitname(f, "file,");
    emitname(f, "indexfile,&");
    emitname(f, "ptr,&");
    emitname(f, ",sizeof ");
    emitname(f, ",");
}

void selectstatement(void) {
    nexttoken();
    FileDecl *f = filename();
    requireindex(f);
    newline();
    emit("select (");
    emitkeyedhead(f);
    emitkey(f);
    emit(",");
    nexttoken();
    arguments(2);
    directionlist();
}

void findstatement(void) {
    nexttoken();
    FileDecl *f = filename();
    requireindex(f);
    newline();
    emit("find (");
    emitkeyedhead(f);
    emitsize(f->key.size);
    emit(",");
    nexttoken();
    // The runtime takes the key size's worth of characters from the value.
    Operand key = valueexpression();
    emit(");");
    checklength(f->key.size, key);
}

// "miscfile,Tmiscoff + (e1)*sizeof T,&T,sizeof T);" - entry e1 of a table.
void tableentry(const FileDecl *t) {
    emit("miscfile,");
    emitname(t, "miscoff + (");
    nexttoken();
    expression();
    emit(")*sizeof ");
    emitname(t, ",&");
    emitname(t, ",sizeof ");
    emitname(t, ");");
}

// read F v / read F G.m: the record at that position becomes F's current one.
void readposition(const FileDecl *f) {
    emitname(f, "file,");
    nexttoken();
    std::string position;
    if (tokenkind == TOK_VAR) {
        if (tokenvar->type != TYPE_PTR) warning("Variable '%s' is not of type PTR", tokenvar->name);
        position = tokentext;
        nexttoken();
    } else if (tokenkind == TOK_FILE) {
        const FileDecl *g = tokenfile;
        position = tokentext;
        expectmember(g);
        position += ".";
        position += tokentext;
        nexttoken();
    } else {
        error("File read location must be a variable of type PTR");
    }
    emit(position.c_str());
    emit(",&");
    emitname(f, ",sizeof ");
    emitname(f, ");");
    newline();
    emitname(f, "ptr = ");
    emit(position.c_str());
    emit(";");
}

void readstatement(void) {
    nexttoken();
    FileDecl *f = filename();
    newline();
    emit("Read (");
    if (istable(f))
        tableentry(f);
    else
        readposition(f);
}

void writestatement(void) {
    nexttoken();
    FileDecl *f = filename();
    newline();
    emit("Write (");
    if (istable(f)) {
        tableentry(f);
        return;
    }
    emitname(f, "file,");
    emitname(f, "ptr,&");
    emitname(f, ",sizeof ");
    emitname(f, ");");
    nexttoken();
}

// create F, or create X Y F with the key typed at column X, row Y.
void createstatement(void) {
    nexttoken();
    bool position = tokenkind == TOK_INT;
    std::int16_t x = 0;
    std::int16_t y = 0;
    if (position) {
        x = static_cast<std::int16_t>(expectinteger());
        y = static_cast<std::int16_t>(expectinteger());
    }
    FileDecl *f = filename();
    if (istable(f)) warning("Can't create record on table");
    if (position && !isindexed(f))
        warning("X, Y parameters should only be provided for creation on indexed files");
    if (!position && isindexed(f))
        warning("X, Y parameters should be provided for creation on indexed files");
    requiredatafile(f);
    if (position) requireindex(f);

    newline();
    emitname(f, " = blank");
    emitname(f, ";");
    newline();
    emit(position ? "createindex (" : "create (");
    emitname(f, "file,&");
    emitname(f, "ptr,&");
    emitname(f, ",sizeof ");
    emitname(f, ",");
    emitname(f, "miscoff");
    if (!position) {
        emit(");");
        nexttoken();
        return;
    }
    emit(",");
    emitkey(f);
    emit(",");
    emitname(f, "indexfile,");
    emitlong(x);
    emit(",");
    emitlong(y);
    nexttoken();
    directionlist();
}

void deletestatement(void) {
    nexttoken();
    FileDecl *f = filename();
    if (istable(f)) warning("Can't delete record from table");
    requiredatafile(f);
    bool indexed = isindexed(f);
    newline();
    emit(indexed ? "deleteindex (" : "delete (");
    emitname(f, "file,");
    emitname(f, "ptr,&");
    emitname(f, ",");
    emitname(f, "miscoff");
    if (indexed) {
        emit(",");
        emitkey(f);
        emit(",");
        emitname(f, "indexfile");
    }
    emit(");");
    nexttoken();
}

// link C P / unlink C P: reclink or recunlink of the current C record in
// the child chain of the current P record.
void linkstatement(int keyword) {
    newline();
    emit("rec");
    emit(keywords[keyword]);
    emit(" (");
    nexttoken();
    FileDecl *c = filename();
    requiredatafile(c);
    emitname(c, "file,");
    emitname(c, "ptr,&");
    emitname(c, ".");
    nexttoken();
    FileDecl *p = filename();
    requiredatafile(p);
    requirechild(c, p);
    emitname(p, "ptr,foffset (");
    emitname(c, ",");
    emitname(p, "ptr),");
    emitname(p, "file,");
    emitname(p, "ptr,&");
    emitname(p, ".");
    emitname(c, "first,foffset (");
    emitname(p, ",");
    emitname(c, "first));");
    nexttoken();
}

// scroll C P fields display edit-or-0 x y width height
void scrollstatement(void) {
    nexttoken();
    newline();
    emit("scrolledit (");
    FileDecl *c = filename();
    requiredatafile(c);
    emitname(c, "file,&");
    emitname(c, "ptr,&");
    emitname(c, ",foffset (");
    emitname(c, ",");
    nexttoken();
    FileDecl *p = filename();
    requiredatafile(p);
    requirechild(c, p);
    emitname(p, "ptr),sizeof ");
    emitname(c, ",");
    emitname(p, "file,");
    emitname(p, "ptr,&");
    emitname(p, ",foffset (");
    emitname(p, ",");
    emitname(c, "first),sizeof ");
    emitname(p, ",&blank");
    emitname(c, ",");
    emitname(c, "miscoff,");
    nexttoken();
    expression();
    emit(",");
    if (tokenkind != TOK_PROC) error("Procedure name expected");
    emit(tokentext);
    emit(",");
    nexttoken();
    if (tokenkind == TOK_PROC) {
        emit(tokentext);
        nexttoken();
    } else if (tokenkind == TOK_INT && tokenint == 0) {
        expectinteger();
        emit("0");
    } else {
        error("Procedure name or zero expected");
    }
    emit(",");
    arguments(4);
    emit(");");
}

}  // namespace

bool recordstatement(int keyword) {
    switch (keyword) {
        case KW_SELECT:
            selectstatement();
            return true;
        case KW_FIND:
            findstatement();
            return true;
        case KW_READ:
            readstatement();
            return true;
        case KW_WRITE:
            writestatement();
            return true;
        case KW_CREATE:
            createstatement();
            return true;
        case KW_DELETE:
            deletestatement();
            return true;
        case KW_LINK:
        case KW_UNLINK:
            linkstatement(keyword);
            return true;
        case KW_SCROLL:
            scrollstatement();
            return true;
        default:
            return false;
    }
}
