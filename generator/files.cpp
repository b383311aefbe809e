// files.cpp - the files section: record files with their fields, index key,
// parent links and table size; the record type, blank record, globals and
// misc.dat offset emitted for each.
#include "vnl.h"

#include "filelayout.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Newest first: parsefile puts each file at the head, so walks over the list meet the last
// described file first.
FileDecl *filelist = nullptr;

namespace {

void expecttoken(TokenKind kind, const char *message) {
    if (tokenkind != kind) error("%s", message);
    nexttoken();
}

// index-clause = "index" name integer  (after the keyword)
void parsekey(FileDecl *f) {
    if (tokenkind != TOK_UNKNOWN) error("Index field name expected");
    copyname(f->key.name, tokentext);
    checkdeclaration(f->key.name, NAME_FIELD);
    f->key.type = TYPE_STR;
    insertsymbol(f->key.name, f->fieldtree, &f->key);
    nexttoken();
    std::int32_t length = expectinteger();
    // The language promises index keys of at most MAXDECLAREDKEY bytes (the
    // runtime's pages would hold longer ones, up to format::MAXPAGEKEY).
    if (length > MAXDECLAREDKEY)
        error("Index key of %ld characters is longer than %d", static_cast<long>(length), MAXDECLAREDKEY);
    f->key.size = static_cast<std::int8_t>(length);
}

// on-clause = "on" "{" file-name* "}"  (after the keyword)
void parselinks(FileDecl *f) {
    expecttoken(TOK_OPENBRACE, "'{' expected");
    while (tokenkind != TOK_CLOSEBRACE) {
        if (tokenkind == TOK_EOF) error("'}' expected");
        // Files may be named before they are described, so any token with text is taken here; "on
        // { 12 }" gets through and is refused by resolvelinks if no such file exists.
        bool hastext = isidentifier(tokenkind) || tokenkind == TOK_INT || tokenkind == TOK_FLOAT ||
                       tokenkind == TOK_STRING;
        if (!hastext) error("File name expected");
        auto *link = new LinkDecl{};
        copyname(link->name, tokentext);
        // The position is kept because the name is looked up only after the whole section is read,
        // when the lexer has moved on.
        link->line = lexer.tokenline;
        link->column = lexer.tokencolumn;
        // Links are put at the head too: "on { a b }" gives the list b, a.
        link->next = f->links;
        f->links = link;
        nexttoken();
    }
    nexttoken();
}

// file = name "{" declarations "}" [index-clause] [on-clause] ["table" integer]
void parsefile(void) {
    char name[NAMELEN + 1];
    copyname(name, tokentext);
    checkdeclaration(name, NAME_FILE);  // before anything is allocated
    auto *f = new FileDecl{};
    copyname(f->name, name);
    f->next = filelist;
    filelist = f;
    // Entered before the body is read, so from here on the lexer returns this name as TOK_FILE.
    insertsymbol(f->name, filetree, f);
    nexttoken();

    expecttoken(TOK_OPENBRACE, "'{' expected");
    parsedecls(f->fields, f->fieldtree);
    expecttoken(TOK_CLOSEBRACE, "'}' expected");
    // Each clause may be left out, but those present must come in this order.
    if (acceptkeyword(KW_INDEX)) parsekey(f);
    if (acceptkeyword(KW_ON)) parselinks(f);
    if (acceptkeyword(KW_TABLE)) f->tablesize = expectinteger();
}

// Runs once the whole section is parsed, so a link may name a file described later, or its own
// file.
void resolvelinks(void) {
    for (FileDecl *f = filelist; f; f = f->next)
        for (LinkDecl *l = f->links; l; l = l->next) {
            snprintf(tokentext, sizeof tokentext, "%s", l->name);
            l->file = static_cast<FileDecl *>(findsymbol(filetree, tokentext));
            if (!l->file) {
                reportat(l->line, l->column);
                error("'%s' is not the name of a file", l->name);
            }
            // The list is reversed, so earlier mentions lie further down. For "on { a b a }" the
            // walk starts at the last a, finds the first one behind it and reports the last.
            for (const LinkDecl *earlier = l->next; earlier; earlier = earlier->next)
                if (std::strcmp(earlier->name, l->name) == 0) {
                    // Two chains of one parent would be one member twice;
                    // reported at the second mention of the parent.
                    lineno = l->line;
                    reportat(l->line, l->column);
                    error("'%s' is linked to '%s' twice", f->name, l->name);
                }
        }
}

// The member order here must agree with placemembers, which computes the offsets, and with
// emitblankrecord, whose initializer is positional.
void emitrecordtype(const FileDecl *f, const std::vector<const FileDecl *> &children) {
    indent = 0;
    emitline("typedef struct");
    emitline("{");
    indent = 1;
    if (!istable(f)) {
        emitline("long next;");
        emitline("long prev;");
        newline();
    }
    if (isindexed(f)) {
        emitline("char %s[%d];", f->key.name, f->key.size);
        newline();
    }
    for (const LinkDecl *l = f->links; l; l = l->next) {
        const char *p = l->file->name;
        emitline("long %sptr;", p);
        emitline("long %snext;", p);
        emitline("long %sprev;", p);
        newline();
    }
    for (const FileDecl *c : children) {
        emitline("long %sfirst;", c->name);
        emitline("long %slast;", c->name);
        newline();
    }
    emitdecls(f->fields);
    indent = 0;
    emitline("} %s;", f->name);
}

// Writes one value per member, in the order of emitrecordtype, with -1 for each long. A record
// file with one parent and two children gets 2 + 3 + 4 = 9 of them.
void emitblankrecord(const FileDecl *f, const std::vector<const FileDecl *> &children) {
    newline();
    emitline("%s blank%s =", f->name, f->name);
    emitline("{");
    indent = 1;
    if (!istable(f)) {
        emitline("-1,");
        emitline("-1,");
        newline();
    }
    if (isindexed(f)) {
        // emitblank can take the key like a field because parsekey gave it a type and a size.
        emitblank(&f->key);
        newline();
    }
    for (const LinkDecl *l = f->links; l; l = l->next) {
        emitline("-1,");
        emitline("-1,");
        emitline("-1,");
        newline();
    }
    for (size_t i = 0; i < children.size(); i++) {
        emitline("-1,");
        emitline("-1,");
        newline();
    }
    for (const VarDecl *d = f->fields; d; d = d->next) emitblank(d);
    indent = 0;
    emitline("};");
}

void emitglobals(const FileDecl *f, std::int64_t offset) {
    const char *n = f->name;
    newline();
    emitline("%s %s;", n, n);
    if (!istable(f)) {
        emitline("int %sfile;", n);
        // No record is current until one is read, found or created.
        emitline("long %sptr = -1;", n);
        if (isindexed(f)) emitline("int %sindexfile;", n);
        newline();
    }
    emitline("#define\t%smiscoff\t%ld", n, static_cast<long>(offset));
    newline();
}

void emitfiles(void) {
    std::int64_t offset = 0;
    for (const FileDecl *f = filelist; f; f = f->next) {
        std::vector<const FileDecl *> mine = childrenof(f);
        // The records of such a table would all lie at its offset, and
        // misc.dat would end where the next start looks for them.
        if (istable(f) && recordsize(f, mine) == 0) error("Table '%s' has records of no bytes", f->name);
        std::int64_t area = miscarea(f, mine);
        // Offsets and positions in misc.dat are signed 32-bit values.
        if (offset + area > INT32_MAX) error("File '%s' does not fit in misc.dat", f->name);
        emitrecordtype(f, mine);
        emitblankrecord(f, mine);
        emitglobals(f, offset);
        offset += area;
    }
}

}  // namespace

// files-section = file*  (after the keyword "files")
void filessection(void) {
    while (tokenkind == TOK_UNKNOWN) parsefile();
    // Has to come before emitfiles: childrenof compares l->file, and the record type takes the
    // parent's name through it.
    resolvelinks();
    for (const FileDecl *f = filelist; f; f = f->next) checkmembers(f);
    emitfiles();
}
