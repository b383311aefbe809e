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

void loopbody(void) {
    LoopBody body;
    substatement();
}

void block(void) {
    newline();
    emit("{");
    nexttoken();
    ++indent;
    while (tokenkind != TOK_CLOSEBRACE) statement();
    --indent;
    newline();
    emit("}");
    nexttoken();
}

// ":" label - written at the start of a line after an empty line; C wants a
// statement after a label, so one that closes a block gets an empty one.
void labeldef(void) {
    nexttoken();
    std::string label = labeldefinition();
    emit("\n\n");
    emit(label.c_str());
    emit(":");
    nexttoken();
    if (tokenkind == TOK_CLOSEBRACE) emit(";");
}

void assignedvalue(void) {
    if (tokenkind != TOK_ASSIGN) error("'=' expected");
    nexttoken();
    emit(" = ");
    expression();
    emit(";");
}

// A text is a character array: C cannot assign it, strcpy copies it.
void requireassignable(const VarDecl *target, const std::string &written) {
    if (target && target->type == TYPE_STR)
        error("Can't assign to '%s' of type STR, use STRCPY", written.c_str());
}

void assignvariable(void) {
    requireassignable(tokenvar, tokentext);
    newline();
    emit(tokentext);
    nexttoken();
    assignedvalue();
}

void assignfield(void) {
    const FileDecl *file = tokenfile;
    newline();
    emit(tokentext);
    expectmember(file);
    emit(".");
    requireassignable(declaredfield(file, tokentext), std::string(file->name) + "." + tokentext);
    emit(tokentext);
    nexttoken();
    assignedvalue();
}

void call(void) {
    newline();
    emit(tokentext);
    emit(" ();");
    nexttoken();
}

// break, continue, return
void jump(int keyword) {
    if (keyword == KW_BREAK && loopdepth == 0) error("BREAK outside a loop");
    if (keyword == KW_CONTINUE && loopdepth == 0) error("CONTINUE outside a loop");
    newline();
    emit(keywords[keyword]);
    emit(";");
    nexttoken();
}

void gotostatement(void) {
    nexttoken();
    std::string label = labelreference();
    newline();
    emit("goto ");
    emit(label.c_str());
    emit(";");
    nexttoken();
}

void ifstatement(void) {
    newline();
    emit("if (");
    nexttoken();
    expression();
    emit(")");
    substatement();
    if (acceptkeyword(KW_ELSE)) {
        newline();
        emit("else");
        substatement();
    }
}

void whilestatement(void) {
    newline();
    emit("while (");
    nexttoken();
    expression();
    emit(")");
    loopbody();
}

void dostatement(void) {
    newline();
    emit("do");
    nexttoken();
    loopbody();
    expectkeyword(KW_WHILE);
    newline();
    emit("while (");
    expression();
    emit(");");
}

// switch e { L0 L1 ... }: the value n jumps to the label Ln.
void switchstatement(void) {
    newline();
    emit("switch (");
    nexttoken();
    expression();
    emit(")");
    newline();
    emit("{");
    ++indent;
    if (tokenkind != TOK_OPENBRACE) error("'{' expected");
    nexttoken();
    std::int32_t count = 0;
    while (tokenkind != TOK_CLOSEBRACE) {
        std::string label = labelreference();
        newline();
        emit("case ");
        emitlong(count++);
        emit(":");
        ++indent;
        newline();
        emit("goto ");
        emit(label.c_str());
        emit(";");
        nexttoken();
        --indent;
    }
    nexttoken();
    --indent;
    newline();
    emit("}");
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
            error("Statement expected");
    }
}

void substatement(void) {
    if (tokenkind == TOK_OPENBRACE) {
        statement();
        return;
    }
    ++indent;
    statement();
    --indent;
}
