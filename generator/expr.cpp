// expr.cpp - the expression compiler: one source expression in, the same
// expression as C text out, written while it is read.
#include "stmt.h"

#include <cstring>
#include <string>

int lastsize = 0;
int lastdecimals = 0;

// The built-in functions an operand may call, with their argument counts
// (strcmp: two texts and an optional length).
constexpr BuiltinFunction builtins[] = {
    {KW_ATOI, 1},      {KW_ATOF, 1},     {KW_ATODATE, 1},  {KW_DATEDAY, 1},
    {KW_DATEMONTH, 1}, {KW_DATEYEAR, 1}, {KW_MAKEDATE, 3}, {KW_STRCMP, 2},
};

const BuiltinFunction *findbuiltin(int keyword) {
    for (const BuiltinFunction &b : builtins)
        if (b.keyword == keyword) return &b;
    return nullptr;
}

namespace {

int operanddepth = 0;

Operand unplacedprimary(void);  // valueprimary without its position

struct InfixOperator {
    TokenKind token;
    const char *text;
};

// The infix levels from the loosest to the tightest; every level groups
// from left to right.
constexpr InfixOperator orops[] = {{TOK_OR, " || "}};
constexpr InfixOperator andops[] = {{TOK_AND, " && "}};
constexpr InfixOperator equalityops[] = {{TOK_EQ, " == "}, {TOK_NE, " != "}};
constexpr InfixOperator relationalops[] = {
    {TOK_GT, " > "}, {TOK_LT, " < "}, {TOK_GE, " >= "}, {TOK_LE, " <= "}};
constexpr InfixOperator additiveops[] = {{TOK_PLUS, " + "}, {TOK_MINUS, " - "}};
constexpr InfixOperator multiplicativeops[] = {{TOK_STAR, "*"}, {TOK_SLASH, "/"}, {TOK_PERCENT, "%"}};

struct Level {
    const InfixOperator *ops;
    std::size_t count;
};

template <std::size_t N>
constexpr Level level(const InfixOperator (&ops)[N]) {
    return {ops, N};
}

constexpr Level levels[] = {
    level(orops),         level(andops),      level(equalityops),
    level(relationalops), level(additiveops), level(multiplicativeops),
};
constexpr int LEVELCOUNT = sizeof levels / sizeof levels[0];

const char *infixtext(const Level &l) {
    for (std::size_t i = 0; i < l.count; ++i)
        if (l.ops[i].token == tokenkind) return l.ops[i].text;
    return nullptr;
}

Operand infix(int n);

// A text plus an integer constant is the text from that character on: the
// same kind of operand, shorter by the offset, so its size stays known.
Operand textoffset(Operand text) {
    const char *message = "Offset into a text must be an integer constant added to it";
    if (tokenkind != TOK_PLUS) error("%s", message);
    emitf(" + ");
    nexttoken();
    // Checked while the constant is the current token, so that the message
    // carries its line.
    if (tokenkind != TOK_INT) error("%s", message);
    std::int32_t k = tokenint;
    if (k > text.size)
        error("Offset %ld is beyond the size %d of '%s'", static_cast<long>(k), text.size, text.name.c_str());
    if (requirenumber(infix(LEVELCOUNT - 1)).kind != Operand::INTCONST) error("%s", message);
    text.size -= static_cast<int>(k);
    text.name += " + " + std::to_string(k);
    return text;
}

// An integer division or remainder whose divisor is not a constant other
// than 0 and -1 goes through vnldiv or vnlmod, which give x / 0 == 0,
// x % 0 == x and wrap x / -1 instead of trapping.
std::string quotient(const std::string &left, TokenKind op, const std::string &right, const Operand &l,
                     const Operand &r) {
    const char *sign = op == TOK_SLASH ? "/" : "%";
    bool decimal = l.type == Operand::DECIMAL || r.type == Operand::DECIMAL;
    bool safe = r.kind == Operand::INTCONST && r.value != 0 && r.value != -1;
    if (decimal || safe) return left + sign + right;
    return std::string(op == TOK_SLASH ? "vnldiv (" : "vnlmod (") + left + "," + right + ")";
}

// One operand of the multiplicative level and the C text it gave.
Operand heldprimary(std::string &text) {
    OutputCapture held;
    Operand o = valueprimary();
    text = held.release();
    return o;
}

// The multiplicative level, held back so that a division can be written
// as a call around both of its operands.
Operand multiplicative(void) {
    std::string text;
    Operand result = heldprimary(text);
    while (const char *sign = infixtext(levels[LEVELCOUNT - 1])) {
        TokenKind op = tokenkind;
        requirenumber(result);
        if (op == TOK_PERCENT) requireinteger(result);
        nexttoken();
        std::string righttext;
        Operand right = requirenumber(heldprimary(righttext));
        if (op == TOK_PERCENT) requireinteger(right);
        if (op == TOK_STAR)
            text += sign + righttext;
        else
            text = quotient(text, op, righttext, result, right);
        bool decimal = result.type == Operand::DECIMAL || right.type == Operand::DECIMAL;
        Operand combined;
        combined.line = result.line;
        combined.column = result.column;
        combined.type = op != TOK_PERCENT && decimal ? Operand::DECIMAL : Operand::INTEGER;
        result = combined;
    }
    emitf("%s", text.c_str());
    return result;
}

// level(n) = level(n+1) {operator(n) level(n+1)}; level(LEVELCOUNT) = primary
// Every infix operator takes numbers (texts are compared with strcmp);
// % takes integers.  Arithmetic on a decimal gives a decimal, the other
// operators an integer.
Operand infix(int n) {
    if (n == LEVELCOUNT - 1) return multiplicative();
    Operand result = infix(n + 1);
    while (const char *text = infixtext(levels[n])) {
        TokenKind op = tokenkind;
        if (result.type == Operand::TEXT && (op == TOK_PLUS || op == TOK_MINUS)) {
            result = textoffset(result);
            continue;
        }
        requirenumber(result);
        emitf("%s", text);
        nexttoken();
        Operand right = requirenumber(infix(n + 1));
        bool arithmetic = op == TOK_PLUS || op == TOK_MINUS;
        bool decimal = result.type == Operand::DECIMAL || right.type == Operand::DECIMAL;
        Operand combined;
        combined.line = result.line;
        combined.column = result.column;
        combined.type = arithmetic && decimal ? Operand::DECIMAL : Operand::INTEGER;
        result = combined;
    }
    return result;
}

Operand::Type valuetype(const VarDecl *decl) {
    if (decl && decl->type == TYPE_STR) return Operand::TEXT;
    if (decl && decl->type == TYPE_FLOAT) return Operand::DECIMAL;
    return Operand::INTEGER;
}

Operand textvariable(const VarDecl *decl, const std::string &written) {
    Operand o;
    o.type = valuetype(decl);
    if (decl && decl->type == TYPE_STR) {
        o.kind = Operand::STRVAR;
        o.size = decl->size;
        o.name = written;
        o.base = written;
    }
    return o;
}

// variable = name of a local or global
Operand variable(void) {
    emitf("%s", tokentext);
    remembersize();
    Operand o = textvariable(tokenvar, tokentext);
    nexttoken();
    return o;
}

// member = file "." member: the member of the file's current record.
Operand member(void) {
    const FileDecl *file = tokenfile;
    std::string filename = tokentext;
    expectmember(file);
    emitf("%s.%s", filename.c_str(), tokentext);
    // Only declared fields carry a size; the link members the generator
    // adds to every record type leave the default width alone.
    const VarDecl *decl = declaredfield(file, tokentext);
    Operand o;
    if (decl) {
        remembersize();
        o = textvariable(decl, filename + "." + tokentext);
        o.key = decl == &file->key && isindexed(file);
    }
    nexttoken();
    return o;
}

// The length of a string constant: the characters as written, at most
// the bytes its C literal occupies (its characters and the terminating
// null), which escape sequences make fewer than the source text.
int stringlength(const char *text, int written) {
    int storage = cliterallength(text) + 1;
    return written < storage ? written : storage;
}

// constant = integer | float | string
Operand constant(void) {
    Operand o;
    switch (tokenkind) {
        case TOK_INT:
            emitf("%ld", static_cast<long>(tokenint));
            o.kind = Operand::INTCONST;
            o.value = tokenint;
            break;
        case TOK_FLOAT:
            emitf("%lf", tokenfloat);
            o.type = Operand::DECIMAL;
            break;
        default:  // TOK_STRING
            checkstring(tokentext, tokensize, "string constant");
            emitf("\"%s\"", tokentext);
            o.kind = Operand::STRCONST;
            o.type = Operand::TEXT;
            o.size = stringlength(tokentext, tokensize);
            break;
    }
    remembersize();
    // A string's default length is its count of characters as written,
    // unless that would read past the C literal's storage.
    if (o.kind == Operand::STRCONST) lastsize = o.size;
    nexttoken();
    return o;
}

// parenthesised = "(" expression ")"
Operand parenthesised(void) {
    emitf("(");
    nexttoken();
    Operand inner = valueexpression();
    if (tokenkind != TOK_CLOSEPAREN) error("')' expected");
    emitf(")");
    nexttoken();
    return inner;
}

// comparison = "strcmp" e e [integer]: memicmp over n characters, by
// default the size of the last sized operand of the second text.
void comparison(void) {
    emitf("memicmp (");
    nexttoken();
    textoperands(false);
    emitf(")");
}

// conversion = ("atoi" | "atof" | "atodate") e: a text variable is read
// only within its size (atoin, atofn, atodaten with the size), a string
// constant up to its terminating null.
void conversion(int keyword) {
    nexttoken();
    std::string text;
    Operand argument;
    {
        OutputCapture held;
        argument = requiretext(valueexpression());
        text = held.release();
    }
    if (argument.kind == Operand::STRCONST)
        emitf("%s (%s)", keywords[keyword], text.c_str());
    else
        emitf("%sn (%s,%d)", keywords[keyword], text.c_str(), argument.size);
}

// function = builtin "(" arguments ")" - written without the source's
// parentheses: atoi e, makedate e e e, strcmp e e [n], ...
// atoi, atof and atodate read a text; the others take numbers.
Operand function(int keyword) {
    const BuiltinFunction *builtin = findbuiltin(keyword);
    if (!builtin) error("Expression expected");
    Operand result;
    if (keyword == KW_STRCMP) {
        comparison();
        return result;
    }
    if (keyword == KW_ATOI || keyword == KW_ATOF || keyword == KW_ATODATE) {
        conversion(keyword);
        if (keyword == KW_ATOF) result.type = Operand::DECIMAL;
        return result;
    }
    emitf("%s (", keywords[keyword]);
    nexttoken();
    arguments(builtin->arguments);
    emitf(")");
    return result;
}

}  // namespace

void remembersize(void) {
    lastsize = tokensize;
    lastdecimals = tokendecimals;
}

NestingGuard::NestingGuard(int &depth) : depth_(depth) {
    if (depth_ >= MAXNESTING) error("Nesting too deep");
    ++depth_;
}

NestingGuard::~NestingGuard() {
    --depth_;
}

// primary = "-" primary | "!" primary | constant | parenthesised | variable
//         | member | function
Operand valueprimary(void) {
    std::int32_t line = lexer.tokenline;
    int column = lexer.tokencolumn;
    Operand o = unplacedprimary();
    o.line = line;
    o.column = column;
    return o;
}

namespace {

Operand unplacedprimary(void) {
    NestingGuard guard(operanddepth);
    switch (tokenkind) {
        case TOK_MINUS: {
            emitf("-");
            nexttoken();
            // Two minus signs in a row stay two negations, not a decrement.
            if (tokenkind == TOK_MINUS) emitf(" ");
            Operand negated;
            negated.type = requirenumber(valueprimary()).type;
            return negated;
        }
        case TOK_NOT:
            emitf("!");
            nexttoken();
            requirenumber(valueprimary());
            return Operand{};
        case TOK_INT:
        case TOK_FLOAT:
        case TOK_STRING:
            return constant();
        case TOK_OPENPAREN:
            return parenthesised();
        case TOK_VAR:
            return variable();
        case TOK_FILE:
            return member();
        case TOK_KEYWORD:
            return function(tokenkeyword);
        default:
            explainunknown(false);
            error("Expression expected");
    }
}

}  // namespace

// expression = level(0)
Operand valueexpression(void) {
    return infix(0);
}

void expression(void) {
    valueexpression();
}

void primary(void) {
    valueprimary();
}

const VarDecl *declaredfield(const FileDecl *f, const char *name) {
    return static_cast<const VarDecl *>(findsymbol(f->fieldtree, name));
}

bool isrecordmember(const FileDecl *f, const char *name) {
    const VarDecl *field = declaredfield(f, name);
    // A key of length 0 leaves the file unindexed: the record has no key.
    if (field == &f->key && !isindexed(f)) return false;
    return field || isaddedmember(f, name);
}

bool isaddedmember(const FileDecl *f, const char *name) {
    if (!istable(f) && (std::strcmp(name, "next") == 0 || std::strcmp(name, "prev") == 0)) return true;
    // <parent>ptr, <parent>next, <parent>prev for every parent, and
    // <child>first, <child>last for every child.
    auto named = [name](const FileDecl *other, const char *suffix) {
        std::size_t n = std::strlen(other->name);
        return std::strncmp(name, other->name, n) == 0 && std::strcmp(name + n, suffix) == 0;
    };
    for (const LinkDecl *l = f->links; l; l = l->next)
        if (named(l->file, "ptr") || named(l->file, "next") || named(l->file, "prev")) return true;
    for (const FileDecl *c = filelist; c; c = c->next)
        for (const LinkDecl *l = c->links; l; l = l->next)
            if (l->file == f && (named(c, "first") || named(c, "last"))) return true;
    return false;
}

void requiremember(const FileDecl *f) {
    if (!isrecordmember(f, tokentext)) error("'%s' is not a field of '%s'", tokentext, f->name);
}

// member-access = "." member, after the file name
void expectmember(const FileDecl *f) {
    nexttoken();
    if (tokenkind != TOK_DOT) error("'.' expected");
    nexttoken();
    if (tokenkind != TOK_FIELD) error("Field name expected");
    requiremember(f);
}

// arguments(n) = expression {"," expression}, n of them (commas in the C
// text only)
void arguments(int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) emitf(",");
        requirenumber(valueexpression());
    }
}

namespace {

// The next message stands at o's first token, when it is known.
void at(const Operand &o) {
    if (o.line > 0) reportat(o.line, o.column);
}

}  // namespace

void checklength(std::int32_t length, const Operand &text, const Operand *lengthoperand) {
    if (length <= text.size) return;
    at(lengthoperand ? *lengthoperand : text);
    // The C text would read or write past the text's storage.
    if (text.kind == Operand::STRVAR)
        error("Length %ld exceeds the size %d of '%s'", static_cast<long>(length), text.size,
              text.name.c_str());
    else if (text.kind == Operand::STRCONST)
        error("Length %ld exceeds the length %d of the string constant", static_cast<long>(length),
              text.size);
}

// text-operands = expression expression [integer]
void textoperands(bool copy) {
    std::string target;
    Operand a;
    {
        OutputCapture held;
        a = requiretext(valueexpression());
        target = held.release();
    }
    if (copy) {
        requiretextvariable(a, "STRCPY target");
        refusekeytarget(a);
    }
    std::string source;
    Operand b;
    {
        OutputCapture held;
        b = requiretext(valueexpression());
        source = held.release();
    }
    // Both parts of one text may overlap: such a copy is a memmove.
    if (copy) emitf("%s", !a.base.empty() && a.base == b.base ? "memmove (" : "memcpy (");
    emitf("%s,%s,", target.c_str(), source.c_str());
    std::int32_t length = lastsize;
    Operand written;
    if (tokenkind == TOK_INT) {
        written = valueprimary();
        length = written.value;
    } else {
        emitf("%d", lastsize);
    }
    const Operand *given = written.line > 0 ? &written : nullptr;
    checklength(length, a, given);
    checklength(length, b, given);
}

void refusekeytarget(const Operand &o) {
    if (!o.key) return;
    if (o.line > 0) reportat(o.line, o.column);
    error("Can't write into index field");
}

const Operand &requirenumber(const Operand &o) {
    if (o.type == Operand::TEXT) {
        at(o);
        error("Number expected");
    }
    return o;
}

const Operand &requireinteger(const Operand &o) {
    requirenumber(o);
    if (o.type == Operand::DECIMAL) {
        at(o);
        error("Integer value expected");
    }
    return o;
}

const Operand &requiretext(const Operand &o) {
    if (o.type != Operand::TEXT) {
        at(o);
        error("Text expected");
    }
    return o;
}

void requiretextvariable(const Operand &o, const char *what) {
    if (o.kind != Operand::STRVAR) {
        at(o);
        error("%s must be a variable of type STR", what);
    }
}
