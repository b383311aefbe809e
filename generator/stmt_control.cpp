// stmt_control.cpp - the entry point of the statement compiler and the
// control statements: blocks, labels, assignments, calls, jumps, if, while,
// do and the computed jump switch.
#include "stmt.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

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

// Edit distance of two names (insertions, deletions, substitutions).
std::size_t distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void nearest(const SymbolNode *tree, const std::string &name, std::string &best, std::size_t &bestdistance) {
    for (; tree; tree = tree->right) {
        nearest(tree->left, name, best, bestdistance);
        std::size_t d = distance(name, tree->name);
        if (d < bestdistance) {
            best = tree->name;
            bestdistance = d;
        }
    }
}

// The names at the very start of a line further down the source, where
// procedure headers stand, with their lines; reads the rest of the input, which is only
// done once an error stops the translation.
std::vector<std::pair<std::string, std::int32_t>> laterheaders(void) {
    std::vector<std::pair<std::string, std::int32_t>> headers;
    std::int32_t line = lineno;
    bool linestart = curchar == '\n';
    bool inword = false;
    std::string word;
    for (int c = getc(infile);; c = getc(infile)) {
        bool letter = c != EOF && (std::isalnum(c) || c == '_');
        if (inword && !letter) {
            bool header = c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '{';
            if (header) headers.emplace_back(word, line);
            inword = false;
        }
        if (c == EOF) return headers;
        if (c == '\n') {
            ++line;
            linestart = true;
            continue;
        }
        if (linestart && letter && !inword) {
            inword = true;
            word.clear();
        }
        if (inword) word += static_cast<char>(std::tolower(c));
        linestart = false;
    }
}

// For vnlc: why a name that is not declared cannot begin a statement.
void explainunknown(void) {
    if (!diagfile || tokenkind != TOK_UNKNOWN) return;
    std::string name = tokentext;
    std::string best;
    std::size_t bestdistance = name.size() / 3 + 2;
    for (const SymbolNode *tree : {localtree, vartree, filetree, proctree})
        nearest(tree, name, best, bestdistance);
    std::int32_t bestline = 0;
    for (const auto &[header, line] : laterheaders()) {
        if (header == name) {
            notenext(
                "procedure '%s' is defined on line %ld, below its use; define it above the procedures "
                "that call it",
                name.c_str(), static_cast<long>(line));
            return;
        }
        std::size_t d = distance(name, header);
        if (d < bestdistance) {
            best = header;
            bestdistance = d;
            bestline = line;
        }
    }
    if (best.empty())
        notenext("'%s' is not declared", name.c_str());
    else if (bestline)
        notenext("'%s' is not declared; did you mean '%s' (defined on line %ld, below its use)?",
                 name.c_str(), best.c_str(), static_cast<long>(bestline));
    else
        notenext("'%s' is not declared; did you mean '%s'?", name.c_str(), best.c_str());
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
            explainunknown();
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
