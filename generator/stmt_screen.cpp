// stmt_screen.cpp - the screen statements (print, format, cursor, pause,
// getkey, strcpy), edit, and the direction lists that end every
// interactive statement.
#include "stmt.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Direction lists

struct DirectionSlot {
    bool chosen = false;
    std::string label;  // C form; empty: no jump
};

// direction = "return" | "esc" | "up" | ... | "del"
int direction(void) {
    if (tokenkind != TOK_KEYWORD) error("Direction expected");
    for (int d = 0; d < DIRCOUNT; ++d) {
        const char *name = directionnames[d];
        std::size_t n = std::strlen(name);
        if (std::strlen(tokentext) != n) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = std::toupper(static_cast<unsigned char>(tokentext[i])) == name[i];
        if (same) return d;
    }
    error("Direction expected");
}

// direction-item = direction ["=" label]
void directionitem(DirectionSlot (&slots)[DIRCOUNT]) {
    DirectionSlot &slot = slots[direction()];
    nexttoken();
    slot.chosen = true;
    slot.label.clear();
    if (tokenkind == TOK_ASSIGN) {
        nexttoken();
        slot.label = labelreference();
        nexttoken();
    }
}

// ---------------------------------------------------------------------------
// Print and format statements

// width = [expression]: the explicit width of printint, printstr and
// sprintint (an expression that begins with an integer constant), or the
// size of the value.
Operand widthorsize(void) {
    emitf(",");
    if (tokenkind == TOK_INT) return requirenumber(valueexpression());
    Operand size;
    size.kind = Operand::INTCONST;
    size.value = lastsize;
    emitf("%d", lastsize);
    return size;
}

// width-decimals = [expression expression]: the explicit width and
// decimals of printfloat and sprintfloat, or those of the value.
void widthdecimals(void) {
    emitf(",");
    if (tokenkind == TOK_INT) {
        arguments(2);
        return;
    }
    emitf("%d,%d", lastsize, lastdecimals);
}

// The buffer the sprint statements write into: a str variable or field,
// then its size and the "," before the value.  The runtime never writes
// past that size.
void printbuffer(int keyword) {
    std::string what = keywords[keyword];
    for (char &c : what) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    what += " target";
    Operand buffer = valueexpression();
    requiretextvariable(buffer, what.c_str());
    refusekeytarget(buffer);
    emitf(",%d,", buffer.size);
}

// printstr's length: a constant is checked against the text's size, any
// other expression is kept within 0 and that size at run time
// (textlength).
void printlength(const Operand &text) {
    emitf(",");
    if (tokenkind != TOK_INT) {
        emitf("%d", lastsize);
        checklength(lastsize, text);
        return;
    }
    Operand length;
    std::string written;
    {
        OutputCapture held;
        length = requirenumber(valueexpression());
        written = held.release();
    }
    if (length.kind == Operand::INTCONST) {
        checklength(length.value, text, length.line > 0 ? &length : nullptr);
        emitf("%s", written.c_str());
    } else {
        emitf("textlength (%s,%d)", written.c_str(), text.size);
    }
}

// print-statement = "printint" e e e width | "printstr" e e e width
//                 | "sprintint" e e width | "printfloat" e e e width-decimals
//                 | "sprintfloat" e e width-decimals | "printdate" e e e
//                 | "sprintdate" e e
// The sprint statements call the sized forms (sprintintn, ...).
void printstatement(int keyword) {
    bool format = keyword == KW_SPRINTINT || keyword == KW_SPRINTFLOAT || keyword == KW_SPRINTDATE;
    emitline("%s%s (", keywords[keyword], format ? "n" : "");
    nexttoken();
    switch (keyword) {
        case KW_PRINTINT:
            arguments(3);
            widthorsize();
            break;
        case KW_PRINTSTR:
            arguments(2);
            emitf(",");
            printlength(requiretext(valueexpression()));
            break;
        case KW_SPRINTINT:
            printbuffer(keyword);
            arguments(1);
            widthorsize();
            break;
        case KW_PRINTFLOAT:
            arguments(3);
            widthdecimals();
            break;
        case KW_SPRINTFLOAT:
            printbuffer(keyword);
            arguments(1);
            widthdecimals();
            break;
        case KW_PRINTDATE:
            arguments(3);
            break;
        default:  // KW_SPRINTDATE
            printbuffer(keyword);
            arguments(1);
            break;
    }
    emitf(");");
}

// cursor-statement = "cursor" e e
void cursorstatement(void) {
    nexttoken();
    emitline("cursor (");
    arguments(2);
    emitf(");");
}

// pause-statement = "pause"
void pausestatement(void) {
    nexttoken();
    emitline("getkey ();");
}

// Whether the current token can begin an operand (valueprimary).
bool beginsoperand(void) {
    switch (tokenkind) {
        case TOK_MINUS:
        case TOK_NOT:
        case TOK_INT:
        case TOK_FLOAT:
        case TOK_STRING:
        case TOK_OPENPAREN:
        case TOK_VAR:
        case TOK_FILE:
            return true;
        case TOK_KEYWORD:
            return findbuiltin(tokenkeyword) != nullptr;
        default:
            return false;
    }
}

// The key goes into the first character of a text: the target is a str
// variable or field with room for it, checked while its name is the
// current token.
void keytarget(const VarDecl *target, const std::string &written, bool key = false) {
    if (!target || target->type != TYPE_STR) error("GETKEY target must be a variable of type STR");
    if (target->size == 0) error("'%s' has no room for a key", written.c_str());
    if (key) error("Can't write into index field");
}

// getkey-statement = "getkey" (variable | file "." member)
void getkeystatement(void) {
    nexttoken();
    std::string target;
    if (tokenkind == TOK_VAR) {
        keytarget(tokenvar, tokentext);
        target = tokentext;
    } else if (tokenkind == TOK_FILE) {
        const FileDecl *file = tokenfile;
        expectmember(file);
        target = std::string(file->name) + "." + tokentext;
        const VarDecl *field = declaredfield(file, tokentext);
        keytarget(field, target, field == &file->key && isindexed(file));
    } else if (beginsoperand()) {
        error("GETKEY target must be a variable of type STR");
    } else {
        error("Expression expected");
    }
    nexttoken();
    emitline("%s[0] = getkey ();", target.c_str());
}

// strcpy-statement = "strcpy" e e [integer]: memcpy of n characters (a
// memmove within one text), by default the size of the last sized operand
// of the source.
void strcpystatement(void) {
    nexttoken();
    newline();
    textoperands(true);
    emitf(");");
}

// ---------------------------------------------------------------------------
// edit

const char *editor(const VarDecl *v) {
    switch (v->type) {
        case TYPE_INT:
            switch (intbytes(v->size)) {
                case 1:
                    return "editbyte (&";
                case 2:
                    return "editshort (&";
                default:
                    return "editlong (&";
            }
        case TYPE_FLOAT:
            return "editfloat (&";
        case TYPE_DATE:
            return "editdate (&";
        case TYPE_STR:
            return "editstr (";
        default:
            // No editor exists for a record position, and a ptr has no size:
            // a call could not be written that the C compiler would accept.
            error("Can't edit a pointer variable");
    }
}

// edit-statement = "edit" (variable | file "." member) e e directions
void editstatement(void) {
    nexttoken();
    const VarDecl *target = nullptr;
    const FileDecl *file = nullptr;
    if (tokenkind == TOK_VAR) {
        target = tokenvar;
    } else if (tokenkind == TOK_FILE) {
        file = tokenfile;
        expectmember(file);
        // The members the generator adds (next, prev, links and chains) are
        // record positions kept by the runtime, not fields of the form.
        target = declaredfield(file, tokentext);
        if (!target) error("'%s' is not a field of '%s'", tokentext, file->name);
    } else {
        explainunknown(false);
        error("Variable name expected");
    }

    const char *call = editor(target);
    if (file && isindexed(file) && std::strcmp(tokentext, file->key.name) == 0)
        error("Can't edit index field");
    std::string name = file ? std::string(file->name) + "." + tokentext : std::string(tokentext);
    multistatement();
    if (target->type == TYPE_FLOAT)
        emitline("%s%s,%d,%d,", call, name.c_str(), target->size, target->decimals);
    else if (target->type == TYPE_DATE)
        emitline("%s%s,", call, name.c_str());
    else
        emitline("%s%s,%d,", call, name.c_str(), target->size);
    nexttoken();
    arguments(2);
    directionlist();
}

}  // namespace

// directions = direction-item | "{" direction-item+ "}"
void directionlist(void) {
    emitf(",");
    DirectionSlot slots[DIRCOUNT];
    if (tokenkind == TOK_OPENBRACE) {
        nexttoken();
        // An editor given no direction could never be left.
        if (tokenkind == TOK_CLOSEBRACE) error("Direction expected");
        while (tokenkind != TOK_CLOSEBRACE) directionitem(slots);
        nexttoken();
    } else {
        directionitem(slots);
    }

    const char *separator = "";
    for (int d = 0; d < DIRCOUNT; ++d)
        if (slots[d].chosen) {
            emitf("%sDF_%s", separator, directionnames[d]);
            separator = " | ";
        }
    emitf(");");
    emitline("switch (dir)");
    emitline("{");
    ++indent;
    for (int d = 0; d < DIRCOUNT; ++d)
        if (!slots[d].label.empty()) {
            emitline("case DIR_%s:", directionnames[d]);
            ++indent;
            emitline("goto %s;", slots[d].label.c_str());
            --indent;
        }
    --indent;
    emitline("}");
}

bool screenstatement(int keyword) {
    switch (keyword) {
        case KW_PRINTINT:
        case KW_PRINTFLOAT:
        case KW_PRINTDATE:
        case KW_PRINTSTR:
        case KW_SPRINTINT:
        case KW_SPRINTFLOAT:
        case KW_SPRINTDATE:
            printstatement(keyword);
            return true;
        case KW_CURSOR:
            cursorstatement();
            return true;
        case KW_PAUSE:
            pausestatement();
            return true;
        case KW_GETKEY:
            getkeystatement();
            return true;
        case KW_STRCPY:
            strcpystatement();
            return true;
        case KW_EDIT:
            editstatement();
            return true;
        default:
            return false;
    }
}
