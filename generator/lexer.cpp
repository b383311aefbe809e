// lexer.cpp - tokens of the source, classified against the symbol trees as
// they are read, and the small accept/expect helpers of the parsers.
#include "vnl.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

const char *const keywords[KW_COUNT] = {
#define VNL_KEYWORD_TEXT(id, text) text,
    VNL_KEYWORDS(VNL_KEYWORD_TEXT)
#undef VNL_KEYWORD_TEXT
};

namespace {

constexpr bool keywordssorted(void) {
    constexpr std::string_view texts[] = {
#define VNL_KEYWORD_VIEW(id, text) text,
        VNL_KEYWORDS(VNL_KEYWORD_VIEW)
#undef VNL_KEYWORD_VIEW
    };
    for (std::size_t i = 1; i < std::size(texts); ++i)
        if (!(texts[i - 1] < texts[i])) return false;
    return true;
}
static_assert(keywordssorted(), "the keyword table must stay in ASCII order");

}  // namespace

const char *const directionnames[DIRCOUNT] = {
    "RETURN", "ESC", "UP", "DOWN", "LEFT", "RIGHT", "PGUP", "PGDN", "HOME", "END", "INS", "DEL",
};

LexerState lexer;

namespace {

bool isletter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isdigitchar(int c) {
    return c >= '0' && c <= '9';
}
bool isspacechar(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int findkeyword(const char *name) {
    int lo = 0, hi = KW_COUNT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(keywords[mid], name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void setvar(VarDecl *v) {
    tokenvar = v;
    tokensize = v->size;
    tokendecimals = v->decimals;
}

// identifier = letter {letter | digit}, letters include "_"
void identifier(TokenKind previous) {
    int n = 0;
    while (isletter(curchar) || isdigitchar(curchar)) {
        if (n < NAMELEN)
            tokentext[n++] =
                static_cast<char>(curchar >= 'A' && curchar <= 'Z' ? curchar - 'A' + 'a' : curchar);
        readchar();
    }
    tokentext[n] = '\0';

    int kw = findkeyword(tokentext);
    if (kw >= 0) {
        tokenkind = TOK_KEYWORD;
        tokenkeyword = kw;
        return;
    }
    if (auto *v = static_cast<VarDecl *>(findsymbol(localtree, tokentext))) {
        tokenkind = TOK_VAR;
        setvar(v);
        return;
    }
    if (auto *v = static_cast<VarDecl *>(findsymbol(vartree, tokentext))) {
        tokenkind = TOK_VAR;
        setvar(v);
        return;
    }
    if (auto *f = static_cast<FileDecl *>(findsymbol(filetree, tokentext))) {
        tokenkind = TOK_FILE;
        tokenfile = f;
        return;
    }
    if (auto *p = static_cast<ProcDecl *>(findsymbol(proctree, tokentext))) {
        tokenkind = TOK_PROC;
        tokenproc = p;
        return;
    }
    if (previous == TOK_DOT && tokenfile) {
        tokenkind = TOK_FIELD;
        if (auto *v = static_cast<VarDecl *>(findsymbol(tokenfile->fieldtree, tokentext))) setvar(v);
        return;
    }
    tokenkind = TOK_UNKNOWN;
}

void addnumberchar(int &n) {
    if (n >= TEXTLEN) error("Number too long");
    tokentext[n++] = static_cast<char>(curchar);
    readchar();
}

// Digits after the point; the point is current.
int fraction(int &n) {
    int digits = 0;
    addnumberchar(n);
    while (isdigitchar(curchar)) {
        addnumberchar(n);
        digits++;
    }
    return digits;
}

void setfloat(int n, int before, int after) {
    tokentext[n] = '\0';
    tokenkind = TOK_FLOAT;
    tokenfloat = strtod(tokentext, nullptr);
    tokensize = before;
    tokendecimals = after;
}

// number = digit {digit} ["." {digit}]
void number(void) {
    int n = 0;
    while (isdigitchar(curchar)) addnumberchar(n);
    int before = n;
    if (curchar == '.') {
        int after = fraction(n);
        setfloat(n, before, after);
        return;
    }
    tokentext[n] = '\0';
    // Values beyond the signed 32-bit range would be written as a different
    // number; they are refused.
    std::int64_t value = 0;
    for (int i = 0; i < n; i++) {
        value = value * 10 + (tokentext[i] - '0');
        if (value > INT32_MAX) error("Number too large");
    }
    tokenkind = TOK_INT;
    tokenint = static_cast<std::int32_t>(value);
    // A whole number has no digits after the point: a default number of
    // decimals taken from it is 0, not that of an earlier decimal.
    tokensize = before;
    tokendecimals = 0;
}

// string = '"' {character other than '"'} '"'
void stringconstant(void) {
    int n = 0;
    readchar();
    while (curchar != '"') {
        if (curchar == ENDOFINPUT) error("Unterminated string");
        if (n >= TEXTLEN) error("String too long");
        tokentext[n++] = static_cast<char>(curchar);
        readchar();
    }
    readchar();
    tokentext[n] = '\0';
    tokenkind = TOK_STRING;
    tokensize = n;
}

// Skips a comment; "/*" has been read.  End of input ends it quietly.
void comment(void) {
    for (;;) {
        if (curchar == ENDOFINPUT) return;
        if (curchar == '*') {
            readchar();
            while (curchar == '*') readchar();
            if (curchar == '/') {
                readchar();
                return;
            }
        } else {
            readchar();
        }
    }
}

// A one-character token, or the two-character one when '=' follows.
void withequals(TokenKind single, TokenKind doubled) {
    readchar();
    if (curchar == '=') {
        readchar();
        tokenkind = doubled;
    } else {
        tokenkind = single;
    }
}

// The tokens of one character that no other character can follow; any
// other character is refused.
TokenKind onecharkind(int c) {
    switch (c) {
        case '{':
            return TOK_OPENBRACE;
        case '}':
            return TOK_CLOSEBRACE;
        case '(':
            return TOK_OPENPAREN;
        case ')':
            return TOK_CLOSEPAREN;
        case ':':
            return TOK_COLON;
        case '-':
            return TOK_MINUS;
        case '%':
            return TOK_PERCENT;
        case '+':
            return TOK_PLUS;
        case '*':
            return TOK_STAR;
        default:
            error("Unrecognized character %c", c);
    }
}

void onechar(TokenKind kind) {
    readchar();
    tokenkind = kind;
}

// && and ||: the same character twice.
void doubledchar(TokenKind kind) {
    int first = curchar;
    readchar();
    if (curchar != first) error("'%c' is not a valid token", first);
    onechar(kind);
}

}  // namespace

void readchar(void) {
    if (curchar == ENDOFINPUT && feof(infile)) return;
    int c = getc(infile);
    if (c == EOF) {
        curchar = ENDOFINPUT;
        return;
    }
    curchar = c;
    if (c == '\n') {
        lineno++;
        lexer.column = 0;
    } else {
        lexer.column++;
    }
}

namespace {

// A '.' starts a number without an integer part (".5") or is the dot of
// "file.field".
void dotorfraction(void) {
    readchar();
    if (!isdigitchar(curchar)) {
        tokenkind = TOK_DOT;
        return;
    }
    int n = 0;
    tokentext[n++] = '.';
    int after = 0;
    while (isdigitchar(curchar)) {
        addnumberchar(n);
        after++;
    }
    setfloat(n, 0, after);
}

// A '/' is a division or starts a comment, which is skipped: false then, and
// the token is still to be read.
bool slashorcomment(void) {
    readchar();
    if (curchar == '*') {
        readchar();
        comment();
        return false;
    }
    tokenkind = TOK_SLASH;
    return true;
}

// The operators, brackets and the end of input. False when a comment was
// skipped instead.
bool symboltoken(void) {
    switch (curchar) {
        case '.':
            dotorfraction();
            return true;
        case '"':
            stringconstant();
            return true;
        case '&':
            doubledchar(TOK_AND);
            return true;
        case '|':
            doubledchar(TOK_OR);
            return true;
        case '=':
            withequals(TOK_ASSIGN, TOK_EQ);
            return true;
        case '>':
            withequals(TOK_GT, TOK_GE);
            return true;
        case '<':
            withequals(TOK_LT, TOK_LE);
            return true;
        case '!':
            withequals(TOK_NOT, TOK_NE);
            return true;
        case '/':
            return slashorcomment();
        case ENDOFINPUT:
            tokenkind = TOK_EOF;
            return true;
        default:
            onechar(onecharkind(curchar));
            return true;
    }
}

}  // namespace

void nexttoken(void) {
    TokenKind previous = tokenkind;
    for (;;) {
        while (isspacechar(curchar)) readchar();
        lexer.tokenline = lineno;
        lexer.tokencolumn = lexer.column;
        if (isletter(curchar)) {
            identifier(previous);
            return;
        }
        if (isdigitchar(curchar)) {
            number();
            return;
        }
        if (symboltoken()) return;
    }
}

bool acceptkeyword(int keyword) {
    if (tokenkind == TOK_KEYWORD && tokenkeyword == keyword) {
        nexttoken();
        return true;
    }
    return false;
}

void expectkeyword(int keyword) {
    if (acceptkeyword(keyword)) return;
    char upper[NAMELEN + 1];
    int i = 0;
    for (const char *k = keywords[keyword]; *k; k++) upper[i++] = static_cast<char>(*k - 'a' + 'A');
    upper[i] = '\0';
    error("%s expected", upper);
}

std::int32_t expectinteger(void) {
    if (tokenkind != TOK_INT) error("Integer expected");
    std::int32_t value = tokenint;
    nexttoken();
    return value;
}

bool isidentifier(TokenKind kind) {
    return kind == TOK_UNKNOWN || kind == TOK_KEYWORD || kind == TOK_VAR || kind == TOK_FILE ||
           kind == TOK_PROC || kind == TOK_FIELD;
}

void expectlabel(void) {
    if (!isidentifier(tokenkind)) error("Label expected");
}

void expectfilename(void) {
    if (tokenkind != TOK_FILE) {
        explainunknown(false);
        error("File name expected");
    }
}
