// stmt.h - shared state of the statement compiler (expr.cpp, stmt_*.cpp).
//
// The statement compiler writes while it reads, like the rest of vnl; what
// it remembers between tokens is listed here.
#ifndef VNL_GENERATOR_STMT_H
#define VNL_GENERATOR_STMT_H

#include "vnl.h"

#include <cstdint>
#include <string>

// Deepest nesting of statements, and separately of operands (parentheses and
// prefix operators), that the recursive compiler accepts.  Deeper input is
// refused with "Nesting too deep" instead of exhausting the stack.
constexpr int MAXNESTING = 200;

// Counts one level of recursion for as long as it lives; the level is
// released also when error() unwinds through it.
class NestingGuard {
  public:
    explicit NestingGuard(int &depth);
    ~NestingGuard();
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;

  private:
    int &depth_;
};

// What the expression compiler remembers of the operands it has written.
//
// Default widths and lengths come from the size attributes of the last
// variable, field, string constant or number consumed as part of the value
// (lastsize, lastdecimals), never from a token read after the value.
//
// When a complete expression was one plain operand, Operand tells what it
// was, so that statements can compare a length with the size of the text.
struct Operand {
    enum Kind { OTHER, STRVAR, STRCONST, INTCONST };
    // What the C value is: an integer (int, date and ptr values, results of
    // comparisons and functions), a double, or a text (a character array or
    // string literal, which C would take as a pointer).
    enum Type { INTEGER, DECIMAL, TEXT };
    Kind kind = OTHER;
    Type type = INTEGER;
    int size = 0;            // STRVAR: declared size, STRCONST: length
    std::int32_t value = 0;  // INTCONST
    std::string name;        // STRVAR: the name as written (a or f.a)
    std::string base;        // STRVAR: the variable or field (a or f.a), without offset
    bool key = false;        // STRVAR: the key field of an indexed file
    // Where the value's first token stands, for the messages about it.
    std::int32_t line = 0;  // 0: unknown
    int column = 0;
};

// A built-in function of expressions: its keyword and number of arguments.
struct BuiltinFunction {
    int keyword;
    int arguments;
};
// The built-in function called by that keyword, or nullptr.
const BuiltinFunction *findbuiltin(int keyword);

extern int lastsize;
extern int lastdecimals;

// The lexer's size attributes of the current token (a variable, field or
// constant being consumed) become lastsize and lastdecimals.
void remembersize(void);

// expression() and primary() that also report what was written: a single
// operand with no operator gives its Operand, anything else Kind OTHER.
Operand valueexpression(void);
Operand valueprimary(void);

// Members of a file's record type.  declaredfield() gives the declared field
// (or key) of f called name; isrecordmember() also knows the members the
// generator adds to the record type (next, prev, the link and chain
// members).  requiremember() stops with an error when the current field
// token names no member of f, so the C text never names one that the record
// type lacks.
const VarDecl *declaredfield(const FileDecl *f, const char *name);
bool isrecordmember(const FileDecl *f, const char *name);
void requiremember(const FileDecl *f);

// file "." member: from the file name f (the current token) reads on to the
// member's name, which becomes the current token and must be a member of f
// (requiremember).  Nothing is written.
void expectmember(const FileDecl *f);

// count expressions, separated by ","; every one must be a number.
void arguments(int count);

// Type checks of a value just read: requirenumber refuses a text ("Number
// expected"), requireinteger also a decimal ("Integer value expected"),
// requiretext a number ("Text expected"), requiretextvariable anything but
// a str variable or field, which what names ("STRCPY target").
const Operand &requirenumber(const Operand &o);
const Operand &requireinteger(const Operand &o);
const Operand &requiretext(const Operand &o);
void requiretextvariable(const Operand &o, const char *what);
// A statement that writes into the text o (what names it, "STRCPY") stops
// when o is the key field of an indexed file: only the keyed statements
// change a key, together with its index entry.
void refusekeytarget(const Operand &o);

// Length checks of strcpy, printstr and strcmp: refuses a length that is
// known at translation time and exceeds the size of a text operand.  The
// message stands at the length when it was written (lengthoperand), else
// at the text.
void checklength(std::int32_t length, const Operand &text, const Operand *lengthoperand = nullptr);

// The operands of strcpy and strcmp, "a,b,n": two texts and the number of
// characters, an integer constant or by default the size of the last sized
// operand of b.  A length beyond the size of either text draws checklength's
// error.  For a copy, a must be a str variable or field other than a key,
// and the call's name comes first: memcpy, or memmove when both texts are
// parts of one variable.
void textoperands(bool copy);

// Labels of the procedure being translated (stmt_labels.cpp).  Both take
// the current token, which must be a label (expectlabel), and give its C
// form, the text in upper case; neither reads on.  A jump to a label that
// the procedure never defines is reported by endprocedure() with the line
// of the first jump; a second definition is reported where it stands.
std::string labeldefinition(void);
std::string labelreference(void);

// A statement that writes more than one C statement (or a label) calls
// multistatement() before it writes its first line.  When it is the
// unbraced body of if, else, while or do, a "{" line is written and the
// body is closed with "}" after it, so that the whole statement stays the
// body.  Returns whether it opened the braces.
bool multistatement(void);

// The groups of statements, by the part of the language they belong to.
// Each one returns false when the keyword is not one of its own.
bool recordstatement(int keyword);  // stmt_record.cpp
bool screenstatement(int keyword);  // stmt_screen.cpp

#endif
