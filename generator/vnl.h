// vnl.h - internal interface of the one-pass translator vnl.
//
// The translator reads the source once, one character of look-ahead, and
// writes C text while it reads.  Every module publishes its state here as
// plain globals owned by that module's .cpp file:
//
//   lexer.cpp    lexer state (curchar, lineno, token*) and parser helpers
//   symbols.cpp  symbol trees, error, warning, xmalloc
//   output.cpp   output writer (outfile, indent, emit*, newline)
//   decls.cpp    type codes, declaration lists, globals, locals
//   files.cpp    files section, record layout, offsets
//   procs.cpp    procedure loop
//   menu.cpp     menu tree
//   cliteral.cpp source strings as C string literals
//   mainprog.cpp generated main
//   driver.cpp   translate(): the whole run on open streams; resetgenerator()
//   main.cpp     command line, file naming, exit status
//
// The statement compiler (expr.cpp, stmt_*.cpp) plugs in through statement().
//
// Errors never return: error() prints "Error <line>: <message>" and throws
// GenError; the caller of translate() (main, the fuzz target, tests)
// catches it.  resetgenerator() frees everything and restores the start
// state, so one process can translate many inputs.
#ifndef VNL_GENERATOR_VNL_H
#define VNL_GENERATOR_VNL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

// ---------------------------------------------------------------------------
// Sizes

constexpr int NAMELEN = 32;         // significant characters of a name
constexpr int TEXTLEN = 255;        // longest string constant / number text
constexpr int MAXSIZE = 127;        // largest size / decimals parameter (8 bits)
constexpr int MAXDECLAREDKEY = 32;  // longest index key a description may declare
constexpr int MAXMENUDEPTH = 19;    // levels of a menu path (array names of at most 40 characters)
constexpr int MAXMENULABEL = 76;    // characters of a menu label that an 80-column box shows
constexpr int MAXMENUITEMS = 23;    // items of one menu box on the 25-row screen

// ---------------------------------------------------------------------------
// Tokens and keywords (lexer.cpp)

enum TokenKind {
    TOK_AND,         // &&
    TOK_ASSIGN,      // =
    TOK_CLOSEBRACE,  // }
    TOK_CLOSEPAREN,  // )
    TOK_COLON,       // :
    TOK_DOT,         // . not followed by a digit
    TOK_EOF,
    TOK_EQ,     // ==
    TOK_FIELD,  // identifier right after a TOK_DOT (member of tokenfile)
    TOK_FILE,   // identifier naming a declared file
    TOK_FLOAT,  // number with a point
    TOK_GE,     // >=
    TOK_GT,     // >
    TOK_INT,    // number without a point
    TOK_KEYWORD,
    TOK_LE,         // <=
    TOK_LT,         // <
    TOK_MINUS,      // -
    TOK_NE,         // !=
    TOK_NOT,        // !
    TOK_OPENBRACE,  // {
    TOK_OPENPAREN,  // (
    TOK_OR,         // ||
    TOK_PERCENT,    // %
    TOK_PLUS,       // +
    TOK_PROC,       // identifier naming a declared procedure
    TOK_SLASH,      // /
    TOK_STAR,       // *
    TOK_STRING,     // "..." (tokentext holds the contents)
    TOK_UNKNOWN,    // any other identifier: a new name, a label, ...
    TOK_VAR         // identifier naming a local or global variable
};

// The keywords, in ASCII order of their text (the lexer looks them up by
// binary search): X(enumerator suffix, text).
#define VNL_KEYWORDS(X)           \
    X(ATODATE, "atodate")         \
    X(ATOF, "atof")               \
    X(ATOI, "atoi")               \
    X(BREAK, "break")             \
    X(CONTINUE, "continue")       \
    X(CREATE, "create")           \
    X(CURSOR, "cursor")           \
    X(DATE, "date")               \
    X(DATEDAY, "dateday")         \
    X(DATEMONTH, "datemonth")     \
    X(DATEYEAR, "dateyear")       \
    X(DEL, "del")                 \
    X(DELETE, "delete")           \
    X(DO, "do")                   \
    X(DOWN, "down")               \
    X(EDIT, "edit")               \
    X(ELSE, "else")               \
    X(END, "end")                 \
    X(ESC, "esc")                 \
    X(FILES, "files")             \
    X(FIND, "find")               \
    X(FLOAT, "float")             \
    X(GETKEY, "getkey")           \
    X(GOTO, "goto")               \
    X(HOME, "home")               \
    X(IF, "if")                   \
    X(INDEX, "index")             \
    X(INS, "ins")                 \
    X(INT, "int")                 \
    X(LEFT, "left")               \
    X(LINK, "link")               \
    X(MAKEDATE, "makedate")       \
    X(ON, "on")                   \
    X(PAUSE, "pause")             \
    X(PGDN, "pgdn")               \
    X(PGUP, "pgup")               \
    X(PRINTDATE, "printdate")     \
    X(PRINTFLOAT, "printfloat")   \
    X(PRINTINT, "printint")       \
    X(PRINTSTR, "printstr")       \
    X(PROCEDURES, "procedures")   \
    X(PTR, "ptr")                 \
    X(READ, "read")               \
    X(RETURN, "return")           \
    X(RIGHT, "right")             \
    X(SCROLL, "scroll")           \
    X(SELECT, "select")           \
    X(SPRINTDATE, "sprintdate")   \
    X(SPRINTFLOAT, "sprintfloat") \
    X(SPRINTINT, "sprintint")     \
    X(STR, "str")                 \
    X(STRCMP, "strcmp")           \
    X(STRCPY, "strcpy")           \
    X(SWITCH, "switch")           \
    X(TABLE, "table")             \
    X(UNLINK, "unlink")           \
    X(UP, "up")                   \
    X(VAR, "var")                 \
    X(WHILE, "while")             \
    X(WRITE, "write")

// Keyword indices: positions in the sorted keyword table (tokenkeyword).
enum Keyword {
#define VNL_KEYWORD_ENUM(id, text) KW_##id,
    VNL_KEYWORDS(VNL_KEYWORD_ENUM)
#undef VNL_KEYWORD_ENUM
        KW_COUNT
};

extern const char *const keywords[KW_COUNT];  // lower case, ASCII order

// Direction names in direction-code order (DIR_RETURN .. DIR_DEL).
constexpr int DIRCOUNT = 12;
extern const char *const directionnames[DIRCOUNT];

// ---------------------------------------------------------------------------
// Declarations (decls.cpp, files.cpp, procs.cpp)

enum TypeCode { TYPE_INT = 0, TYPE_FLOAT = 1, TYPE_DATE = 2, TYPE_STR = 3, TYPE_PTR = 4 };

struct VarDecl {
    VarDecl *next;
    char name[NAMELEN + 1];
    int type;              // TypeCode
    std::int8_t size;      // int/float: digits, str: length (0..MAXSIZE)
    std::int8_t decimals;  // float: digits after the point
    std::int32_t line;     // where the name stands, for messages
    int column;
};

struct SymbolNode;
struct FileDecl;

struct LinkDecl {
    LinkDecl *next;
    char name[NAMELEN + 1];  // as written in the on clause
    FileDecl *file;          // the parent, set by resolvelinks()
    std::int32_t line;       // where the name stands, for messages
    int column;
};

struct FileDecl {
    FileDecl *next;
    char name[NAMELEN + 1];
    VarDecl *fields;         // reverse source order
    SymbolNode *fieldtree;   // fields and the key field
    VarDecl key;             // TYPE_STR, size = key length; size 0: no index
    LinkDecl *links;         // parents, reverse source order
    std::int32_t tablesize;  // records of a table file; 0: ordinary file
};

inline bool isindexed(const FileDecl *f) {
    return f->key.size > 0;
}
inline bool istable(const FileDecl *f) {
    return f->tablesize != 0;
}

struct ProcDecl {
    ProcDecl *next;
    char name[NAMELEN + 1];
    bool hasmenupath;
    std::string menupath;   // the header's string, as written
    std::int32_t pathline;  // where that string stands, for vnlc's notes
    int pathcolumn;
    // The files whose records the procedure reads, writes or chains, itself
    // or through the procedures it calls (the list editor refuses
    // procedures that would change the records it keeps).
    std::set<const FileDecl *> recordfiles;
};

// Lists (front = last declared).  Owned by the generator for the whole run,
// except the locals, which procs.cpp frees after every procedure.
extern VarDecl *globals;  // global variables; fieldno is the last element
extern VarDecl *locals;   // local variables of the current procedure
extern FileDecl *filelist;
extern ProcDecl *proclist;

// parsedecls: declarations while the current token is int/float/date/str/ptr.
void parsedecls(VarDecl *&list, SymbolNode *&tree);
// Bytes of an int of that many digits: 1-2 a byte, 3-4 a short, else a long.
// The C declaration, the record layout and the editor all follow it.
int intbytes(int digits);
void emitdecls(const VarDecl *list);  // one C declaration line each
void emitblank(const VarDecl *decl);  // one blank-initialiser line
void freedecls(VarDecl *&list);       // frees the records, empties list

void declarefieldno(void);  // predefined global fieldno

// C names (cnames.cpp).  checkdeclaration() refuses, at the current line, a
// declared name whose C name is a C keyword, a name the generated program's
// headers or libraries hold, a name the generator derives, or (for the C
// names of a file) one taken already.
enum NameUse { NAME_GLOBAL, NAME_LOCAL, NAME_FIELD, NAME_FILE, NAME_PROCEDURE };
void checkdeclaration(const char *name, NameUse use);
void resetcnames(void);
// Members the generator adds to the record type of f: next and prev, and
// the link and chain members (expr.cpp).
bool isaddedmember(const FileDecl *f, const char *name);
// Refuses a field of f named like one of those, at the field's line.
void checkmembers(const FileDecl *f);
void filessection(void);  // parse, resolve links, emit
void procedures(void);    // procedure loop
void emitmenus(void);     // menu tree, root array "menu"
void emitmain(void);      // generated main

// ---------------------------------------------------------------------------
// Symbol trees and diagnostics (symbols.cpp)

struct SymbolNode {
    SymbolNode *left;
    SymbolNode *right;
    char name[NAMELEN + 1];
    void *value;  // VarDecl*, FileDecl* or ProcDecl*
    int level;    // balancing level (internal)
};

extern SymbolNode *vartree;    // globals, including fieldno
extern SymbolNode *localtree;  // locals of the current procedure
extern SymbolNode *filetree;
extern SymbolNode *proctree;

// Adds name -> value; an existing name is refused with the error
// "Symbol '%s' redefined".
void insertsymbol(const char *name, SymbolNode *&tree, void *value);
void *findsymbol(const SymbolNode *tree, const char *name);
void freesymbols(SymbolNode *&tree);  // frees nodes, not values

// Copies at most NAMELEN characters of text into a name field.
void copyname(char (&name)[NAMELEN + 1], const char *text);

// What error() throws after printing its message.
struct GenError {
    std::int32_t line;
    std::string message;
};

[[noreturn]] void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void *xmalloc(std::size_t size);  // "Out of memory" on failure

extern FILE *msgfile;  // where messages go (stdout)

// Diagnostics for vnlc, besides the messages above: when diagfile is set
// (vnl does so when the environment holds VNL_DIAGNOSTICS), every message
// is also written to it as "error|warning|note <TAB> line <TAB> column
// <TAB> message", at the position of the token it is about (the current
// token, unless reportat() named another one for the next message).
extern FILE *diagfile;
void reportat(std::int32_t line, int column);
// A note that follows the next error in diagfile (nothing without it):
// notenext() about the error's own line (column 0: vnlc shows no source
// line again), notenextat() about another place, shown with its line.
void notenext(const char *format, ...) __attribute__((format(printf, 1, 2)));
void notenextat(std::int32_t line, int column, const char *format, ...) __attribute__((format(printf, 3, 4)));
void resetdiagnostics(void);  // forgets a pending position and note

// The notes of undeclared.cpp, for vnlc.  explainunknown() explains the
// current token before an error about it: a name that is not declared (and
// the declared or later name it may have meant), or, where a statement
// should begin, the end of the source or what looks like the next
// procedure's header while a '{' is still open.  An OpenBrace lives while
// the block of the '{' that is the current token at its construction is
// being translated.
void explainunknown(bool statementstart);
class OpenBrace {
  public:
    OpenBrace();
    ~OpenBrace();
    OpenBrace(const OpenBrace &) = delete;
    OpenBrace &operator=(const OpenBrace &) = delete;
};

// ---------------------------------------------------------------------------
// Lexer state and parser helpers (lexer.cpp)

constexpr int ENDOFINPUT = -1;

// Everything the lexer knows, in one object that resetgenerator() restores
// with one assignment.
struct LexerState {
    FILE *infile = nullptr;
    int curchar = ENDOFINPUT;    // look-ahead character or ENDOFINPUT
    std::int32_t lineno = 1;     // line of the look-ahead character
    std::int32_t tokenline = 1;  // line where the current token starts
    int tokencolumn = 1;         // column (1 = first) of its first character
    int column = 0;              // column of the look-ahead character
    TokenKind tokenkind = TOK_EOF;
    char tokentext[TEXTLEN + 1] = {};  // name (lower case), number, string
    int tokenkeyword = 0;              // Keyword, for TOK_KEYWORD
    std::int32_t tokenint = 0;         // TOK_INT
    double tokenfloat = 0;             // TOK_FLOAT
    int tokensize = 0;                 // digits / length / declared size
    int tokendecimals = 0;             // decimals of a float or declaration
    VarDecl *tokenvar = nullptr;       // TOK_VAR, TOK_FIELD (declared fields)
    FileDecl *tokenfile = nullptr;     // most recent TOK_FILE
    ProcDecl *tokenproc = nullptr;     // TOK_PROC
};
extern LexerState lexer;

// The parsers' names for the lexer's state.
inline FILE *&infile = lexer.infile;
inline int &curchar = lexer.curchar;
inline std::int32_t &lineno = lexer.lineno;
inline TokenKind &tokenkind = lexer.tokenkind;
inline char (&tokentext)[TEXTLEN + 1] = lexer.tokentext;
inline int &tokenkeyword = lexer.tokenkeyword;
inline std::int32_t &tokenint = lexer.tokenint;
inline double &tokenfloat = lexer.tokenfloat;
inline int &tokensize = lexer.tokensize;
inline int &tokendecimals = lexer.tokendecimals;
inline VarDecl *&tokenvar = lexer.tokenvar;
inline FileDecl *&tokenfile = lexer.tokenfile;
inline ProcDecl *&tokenproc = lexer.tokenproc;

void readchar(void);
void nexttoken(void);
bool acceptkeyword(int keyword);
void expectkeyword(int keyword);    // "%s expected" with the keyword in capitals
std::int32_t expectinteger(void);   // "Integer expected"; reads past it
void expectlabel(void);             // "Label expected"; does not read on
void expectfilename(void);          // "File name expected"; does not read on
bool isidentifier(TokenKind kind);  // UNKNOWN, KEYWORD, VAR, FILE, PROC, FIELD

// ---------------------------------------------------------------------------
// Source strings written into the C text between double quotes (cliteral.cpp)

// Stops with an error when text (length characters as read) is no valid
// body of a C string literal; what names the string in the message
// ("string constant", "menu path").
void checkstring(const char *text, int length, const char *what);
// Number of characters the C literal with this body holds, without the
// terminating null: every escape sequence counts as the characters it
// stands for.  Equals the source length when text has no backslash.
int cliterallength(const char *text);

// ---------------------------------------------------------------------------
// Output writer (output.cpp)

extern FILE *outfile;
extern int indent;

void emit(const char *text);
void emitlong(std::int32_t value);  // "%ld"
void emitdouble(double value);      // "%lf"
void newline(void);                 // line feed, then indent tabs
// Formatted text (printf) on the current line; emitline starts a new line
// first.  Source text goes in through "%s", never as the format.
void emitf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void emitline(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the text of emit, emitf, emitlong and emitdouble is held
// back instead of written (within one line: newline is not held back);
// release() ends the capture and gives the text, which the caller then
// writes itself, possibly inside other text.  Captures nest.
class OutputCapture {
  public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    std::string release();

  private:
    std::string text_;
};

// ---------------------------------------------------------------------------
// Statement compiler (expr.cpp, stmt_*.cpp; statement_none.cpp without it)

void statement(void);
void substatement(void);
void expression(void);
void primary(void);
void directionlist(void);

// Called by the procedure loop right before the first statement of a body,
// and when the body's closing brace is the current token (before the
// locals are freed and the next token is read).  Defined by the statement compiler, with statement() (e.g. to
// check labels per procedure); statement_none.cpp defines empty ones.
void beginprocedure(const ProcDecl *proc);
void endprocedure(const ProcDecl *proc);

// ---------------------------------------------------------------------------
// Driver (driver.cpp)

// Translates source to output (steps after opening the files).  Throws
// GenError on the first error; the caller deletes the output.
void translate(FILE *source, FILE *output);

// Frees every declaration, tree and menu item and restores the start state.
void resetgenerator(void);

#endif
