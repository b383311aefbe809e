// stmt_control.cpp - the entry point of the statement compiler and the
// control statements: blocks, labels, assignments, calls, jumps, if, while,
// do and the computed jump switch.
#include "stmt.h"

#include <string>

namespace {

int statementdepth = 0;

// Loops (while and do bodies) around the statement being compiled: break
// and continue are C jumps out of the innermost one, and C refuses them
// anywhere else.  The source switch holds only labels, so it never
// encloses a break.
int loopdepth = 0;

class LoopBody {
  public:
    LoopBody() { ++loopdepth; }
    ~LoopBody() { --loopdepth; }
    LoopBody(const LoopBody &) = delete;
    LoopBody &operator=(const LoopBody &) = delete;
};

// The unbraced body being compiled: the statement depth at which it runs
// and whether multistatement() has opened braces around it.
struct UnbracedBody {
    int depth = -1;
    bool opened = false;
};
UnbracedBody body;

// Makes the statement at the next depth the unbraced body for as long as
// it lives; the enclosing body comes back also when error() unwinds.
class BodyScope {
  public:
    BodyScope() : saved_(body) { body = {statementdepth + 1, false}; }
    ~BodyScope() { body = saved_; }
    BodyScope(const BodyScope &) = delete;
    BodyScope &operator=(const BodyScope &) = delete;

  private:
    UnbracedBody saved_;
};

void loopbody(void) {
    LoopBody body;
    substatement();
}

// block = "{" statement* "}"
void block(void) {
    OpenBrace open;
    emitline("{");
    nexttoken();
    ++indent;
    while (tokenkind != TOK_CLOSEBRACE) statement();
    --indent;
    emitline("}");
    nexttoken();
}

// label-definition = ":" label - written at the start of a line after an empty line; C wants a
// statement after a label, so one that closes a block gets an empty one.
void labeldef(void) {
    nexttoken();
    std::string label = labeldefinition();
    // As a body, the label alone is the statement: the braces end it.
    bool braced = multistatement();
    emitf("\n\n%s:", label.c_str());
    nexttoken();
    if (tokenkind == TOK_CLOSEBRACE || braced) emitf(";");
}

// assigned-value = "=" expression
void assignedvalue(void) {
    if (tokenkind != TOK_ASSIGN) error("'=' expected");
    nexttoken();
    emitf(" = ");
    requirenumber(valueexpression());
    emitf(";");
}

// A text is a character array: C cannot assign it, strcpy copies it.
void requireassignable(const VarDecl *target, const std::string &written) {
    if (target && target->type == TYPE_STR)
        error("Can't assign to '%s' of type STR, use STRCPY", written.c_str());
}

// assignment = variable assigned-value
void assignvariable(void) {
    requireassignable(tokenvar, tokentext);
    emitline("%s", tokentext);
    nexttoken();
    assignedvalue();
}

// field-assignment = file "." member assigned-value
void assignfield(void) {
    const FileDecl *file = tokenfile;
    expectmember(file);
    // next, prev and the link members are the record's places in its chains:
    // a write after a changed one would break a chain.
    if (!declaredfield(file, tokentext))
        error("'%s.%s' is a chain member: only create, delete, link and unlink change it", file->name,
              tokentext);
    requireassignable(declaredfield(file, tokentext), std::string(file->name) + "." + tokentext);
    emitline("%s.%s", file->name, tokentext);
    nexttoken();
    assignedvalue();
}

// call = procedure
void call(void) {
    emitline("%s ();", tokentext);
    // proclist holds the procedure being translated first.
    if (tokenproc != proclist)
        proclist->recordfiles.insert(tokenproc->recordfiles.begin(), tokenproc->recordfiles.end());
    nexttoken();
}

// jump = "break" | "continue" | "return"
void jump(int keyword) {
    if (keyword == KW_BREAK && loopdepth == 0) error("BREAK outside a loop");
    if (keyword == KW_CONTINUE && loopdepth == 0) error("CONTINUE outside a loop");
    emitline("%s;", keywords[keyword]);
    nexttoken();
}

// goto-statement = "goto" label
void gotostatement(void) {
    nexttoken();
    std::string label = labelreference();
    emitline("goto %s;", label.c_str());
    nexttoken();
}

// if-statement = "if" expression statement ["else" statement]
void ifstatement(void) {
    emitline("if (");
    nexttoken();
    requirenumber(valueexpression());
    emitf(")");
    substatement();
    if (acceptkeyword(KW_ELSE)) {
        emitline("else");
        substatement();
    }
}

// while-statement = "while" expression statement
void whilestatement(void) {
    emitline("while (");
    nexttoken();
    requirenumber(valueexpression());
    emitf(")");
    loopbody();
}

// do-statement = "do" statement "while" expression
void dostatement(void) {
    emitline("do");
    nexttoken();
    loopbody();
    expectkeyword(KW_WHILE);
    emitline("while (");
    requirenumber(valueexpression());
    emitf(");");
}

// switch-statement = "switch" expression "{" label* "}": the value n
// jumps to the n-th label (from 0).
void switchstatement(void) {
    emitline("switch (");
    nexttoken();
    requireinteger(valueexpression());
    emitf(")");
    emitline("{");
    ++indent;
    if (tokenkind != TOK_OPENBRACE) error("'{' expected");
    nexttoken();
    std::int32_t count = 0;
    while (tokenkind != TOK_CLOSEBRACE) {
        std::string label = labelreference();
        emitline("case %ld:", static_cast<long>(count++));
        ++indent;
        emitline("goto %s;", label.c_str());
        nexttoken();
        --indent;
    }
    nexttoken();
    --indent;
    emitline("}");
}

bool controlstatement(int keyword) {
    switch (keyword) {
        case KW_BREAK:
        case KW_CONTINUE:
        case KW_RETURN:
            jump(keyword);
            return true;
        case KW_GOTO:
            gotostatement();
            return true;
        case KW_IF:
            ifstatement();
            return true;
        case KW_WHILE:
            whilestatement();
            return true;
        case KW_DO:
            dostatement();
            return true;
        case KW_SWITCH:
            switchstatement();
            return true;
        default:
            return false;
    }
}

}  // namespace

// statement = block | label-definition | assignment | field-assignment
//           | call | keyword-statement
void statement(void) {
    NestingGuard guard(statementdepth);
    switch (tokenkind) {
        case TOK_OPENBRACE:
            block();
            break;
        case TOK_COLON:
            labeldef();
            break;
        case TOK_VAR:
            assignvariable();
            break;
        case TOK_FILE:
            assignfield();
            break;
        case TOK_PROC:
            call();
            break;
        case TOK_KEYWORD: {
            int keyword = tokenkeyword;
            if (!controlstatement(keyword) && !recordstatement(keyword) && !screenstatement(keyword))
                error("Statement expected");
            break;
        }
        default:
            explainunknown(true);
            error("Statement expected");
    }
}

// substatement = statement, one level deeper unless it is a block
void substatement(void) {
    if (tokenkind == TOK_OPENBRACE) {
        statement();
        return;
    }
    ++indent;
    {
        BodyScope scope;
        statement();
        if (body.opened) {
            --indent;
            emitline("}");
            ++indent;
        }
    }
    --indent;
}

bool multistatement(void) {
    if (body.depth != statementdepth || body.opened) return false;
    body.opened = true;
    --indent;
    emitline("{");
    ++indent;
    return true;
}
