// stmt_record.cpp - the record statements: select, find, read, write,
// create, delete, link, unlink and scroll.  Each one is a call of the files
// runtime (or of the scroll editor) whose arguments come almost all from
// the file's declaration.
#include "stmt.h"

#include "filelayout.h"

#include <cstdio>
#include <string>

namespace {

// The file named by the current token ("File name expected" otherwise);
// the procedure being translated (the first of proclist) works on its
// records.
FileDecl *filename(void) {
    expectfilename();
    proclist->recordfiles.insert(tokenfile);
    return tokenfile;
}

// A procedure the list editor calls back for its rows must leave alone the
// records and positions it keeps: those of the child and the parent file.
const ProcDecl *listprocedure(const FileDecl *c, const FileDecl *p) {
    const ProcDecl *proc = tokenproc;
    for (const FileDecl *f : {c, p})
        if (proc->recordfiles.count(f))
            error("Procedure '%s' works on records of '%s', which the list editor keeps", proc->name,
                  f->name);
    proclist->recordfiles.insert(proc->recordfiles.begin(), proc->recordfiles.end());
    return proc;
}

// A call on the chain of child c under parent p, with the arguments of
// reclink: the child's handle, position and link block, the parent's.
void emitchainchange(const char *call, const FileDecl *c, const FileDecl *p) {
    const char *cn = c->name;
    const char *pn = p->name;
    emitline("%s (%sfile,%sptr,&%s.%sptr,foffset (%s,%sptr),%sfile,%sptr,&%s.%sfirst,foffset (%s,%sfirst));",
             call, cn, cn, cn, pn, cn, pn, pn, pn, pn, cn, pn, cn);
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

// select F e1 e2 directions
void selectstatement(void) {
    nexttoken();
    const FileDecl *f = filename();
    requireindex(f);
    const char *n = f->name;
    multistatement();
    emitline("select (%sfile,%sindexfile,&%sptr,&%s,sizeof %s,%s.%s,%d,", n, n, n, n, n, n, f->key.name,
             f->key.size);
    nexttoken();
    arguments(2);
    directionlist();
}

// find F e
void findstatement(void) {
    nexttoken();
    const FileDecl *f = filename();
    requireindex(f);
    const char *n = f->name;
    emitline("find (%sfile,%sindexfile,&%sptr,&%s,sizeof %s,%d,", n, n, n, n, n, f->key.size);
    nexttoken();
    // The runtime takes the key size's worth of characters from the value.
    Operand key = requiretext(valueexpression());
    emitf(");");
    checklength(f->key.size, key);
}

// table-entry = e: "miscfile,Tmiscoff + (e)*sizeof T,&T,sizeof T);"
// A constant entry must be one of the table's; any other value is checked
// at run time by tableindex, which stops the program outside 0..size-1.
void tableentry(const FileDecl *t) {
    nexttoken();
    Operand entry;
    std::string written;
    {
        OutputCapture held;
        entry = requireinteger(valueexpression());
        written = held.release();
    }
    if (entry.kind == Operand::INTCONST) {
        if (entry.value < 0 || entry.value >= t->tablesize)
            error("Table '%s' has no entry %ld", t->name, static_cast<long>(entry.value));
        emitf("miscfile,%smiscoff + (%s)*sizeof %s,&%s,sizeof %s);", t->name, written.c_str(), t->name,
              t->name, t->name);
        return;
    }
    emitf("miscfile,%smiscoff + tableindex (%s,%ld,\"%s\")*sizeof %s,&%s,sizeof %s);", t->name,
          written.c_str(), static_cast<long>(t->tablesize), t->name, t->name, t->name, t->name);
}

// position = ptr-variable | file "." member; ownrecord tells whether the
// member belongs to the record of f itself.
std::string readposition(const FileDecl *f, bool &ownrecord) {
    nexttoken();
    std::string position;
    if (tokenkind == TOK_VAR) {
        if (tokenvar->type != TYPE_PTR) warning("Variable '%s' is not of type PTR", tokenvar->name);
        position = tokentext;
    } else if (tokenkind == TOK_FILE) {
        const FileDecl *g = tokenfile;
        ownrecord = g == f;
        position = tokentext;
        expectmember(g);
        position += ".";
        position += tokentext;
    } else {
        error("File read location must be a variable of type PTR");
    }
    nexttoken();
    return position;
}

// read F position | read T e: the record at that position becomes F's
// current one.
void readstatement(void) {
    nexttoken();
    const FileDecl *f = filename();
    const char *n = f->name;
    if (istable(f)) {
        emitline("Read (");
        tableentry(f);
        return;
    }
    bool ownrecord = false;
    std::string position = readposition(f, ownrecord);
    multistatement();
    if (ownrecord) {
        // The Read replaces the record the position comes from: the
        // position is taken first.
        emitline("%sptr = %s;", n, position.c_str());
        emitline("Read (%sfile,%sptr,&%s,sizeof %s);", n, n, n, n);
        return;
    }
    emitline("Read (%sfile,%s,&%s,sizeof %s);", n, position.c_str(), n, n);
    emitline("%sptr = %s;", n, position.c_str());
}

// write F | write T e
void writestatement(void) {
    nexttoken();
    const FileDecl *f = filename();
    const char *n = f->name;
    if (istable(f)) {
        emitline("Write (");
        tableentry(f);
        return;
    }
    emitline("Write (%sfile,%sptr,&%s,sizeof %s);", n, n, n, n);
    nexttoken();
}

// create F | create x y F directions (the key typed at column x, row y)
void createstatement(void) {
    nexttoken();
    bool position = tokenkind == TOK_INT;
    std::int16_t x = 0;
    std::int16_t y = 0;
    if (position) {
        x = static_cast<std::int16_t>(expectinteger());
        y = static_cast<std::int16_t>(expectinteger());
    }
    const FileDecl *f = filename();
    if (istable(f)) warning("Can't create record on table");
    if (position && !isindexed(f))
        warning("X, Y parameters should only be provided for creation on indexed files");
    // A record created without its key typed would be in no index.
    if (!position && isindexed(f) && !istable(f))
        error("X, Y parameters should be provided for creation on indexed files");
    requiredatafile(f);
    if (position) requireindex(f);

    const char *n = f->name;
    multistatement();
    emitline("%s = blank%s;", n, n);
    nexttoken();
    if (!position) {
        emitline("create (%sfile,&%sptr,&%s,sizeof %s,%smiscoff);", n, n, n, n, n);
        return;
    }
    emitline("createindex (%sfile,&%sptr,&%s,sizeof %s,%smiscoff,%s.%s,%d,%sindexfile,%d,%d", n, n, n, n, n,
             n, f->key.name, f->key.size, n, x, y);
    directionlist();
}

// delete F
void deletestatement(void) {
    nexttoken();
    const FileDecl *f = filename();
    if (istable(f)) warning("Can't delete record from table");
    requiredatafile(f);
    const char *n = f->name;
    multistatement();
    // First out of the chain of its parent, and its children out of its
    // own chains: a freed record is in no chain and no record names it.
    for (const LinkDecl *l = f->links; l; l = l->next) emitchainchange("recdetach", f, l->file);
    for (const FileDecl *c : childrenof(f)) emitchainchange("recorphan", c, f);
    if (isindexed(f))
        emitline("deleteindex (%sfile,%sptr,&%s,%smiscoff,%s.%s,%d,%sindexfile);", n, n, n, n, n, f->key.name,
                 f->key.size, n);
    else
        emitline("delete (%sfile,%sptr,&%s,%smiscoff);", n, n, n, n);
    // The record is free now: no statement may write or link it again.
    emitline("%sptr = -1;", n);
    nexttoken();
}

// link C P | unlink C P: reclink or recunlink of the current C record in
// the child chain of the current P record.
void linkstatement(int keyword) {
    nexttoken();
    const FileDecl *c = filename();
    requiredatafile(c);
    nexttoken();
    const FileDecl *p = filename();
    requiredatafile(p);
    requirechild(c, p);
    emitchainchange((std::string("rec") + keywords[keyword]).c_str(), c, p);
    nexttoken();
}

// scroll C P fields-procedure display-procedure|0 x y width height
void scrollstatement(void) {
    nexttoken();
    const FileDecl *c = filename();
    requiredatafile(c);
    nexttoken();
    const FileDecl *p = filename();
    requiredatafile(p);
    requirechild(c, p);
    // The list editor appends blank records, which an index could not hold.
    if (isindexed(c)) error("'%s' is an indexed file: the list editor can't create its records", c->name);
    const char *cn = c->name;
    const char *pn = p->name;
    emitline(
        "scrolledit (%sfile,&%sptr,&%s,foffset (%s,%sptr),sizeof %s,%sfile,%sptr,&%s,foffset (%s,%sfirst),"
        "sizeof %s,&blank%s,%smiscoff,",
        cn, cn, cn, cn, pn, cn, pn, pn, pn, pn, cn, pn, cn, cn);
    nexttoken();
    requirenumber(valueexpression());
    if (tokenkind != TOK_PROC) {
        explainunknown(false);
        error("Procedure name expected");
    }
    emitf(",%s,", listprocedure(c, p)->name);
    nexttoken();
    if (tokenkind == TOK_PROC) {
        emitf("%s", listprocedure(c, p)->name);
        nexttoken();
    } else if (tokenkind == TOK_INT && tokenint == 0) {
        expectinteger();
        emitf("0");
    } else {
        explainunknown(false);
        error("Procedure name or zero expected");
    }
    emitf(",");
    arguments(4);
    emitf(");");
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
