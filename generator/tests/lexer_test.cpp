// The lexer and the symbol trees, in process: token kinds and attributes,
// error messages and their lines, tree look-ups.
#include "vnl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the lexer on text; messages are thrown away.
class Lexer : public ::testing::Test {
  protected:
    // The lexer works on globals, so they are reset before and after a test; otherwise line
    // numbers, trees or a current token could carry over into the next one.
    void SetUp() override {
        resetgenerator();
        saved_ = msgfile;
        msgfile = fopen("/dev/null", "w");
    }
    // Tests that close the stream themselves set infile to null, which keeps this from closing it
    // twice.
    void TearDown() override {
        if (infile) fclose(infile);
        fclose(msgfile);
        msgfile = saved_;
        resetgenerator();
    }
    // Loads the first token as well, so a test can check the token globals right after the call,
    // and an error in the first token is thrown from here. A stream left from an earlier call must
    // be closed by the caller.
    void start(const std::string &text) {
        // fmemopen reads the buffer in place, so the text is kept in a member that outlives this
        // call.
        text_ = text;
        lineno = 1;
        infile = fmemopen(text_.data(), text_.size(), "r");
        ASSERT_NE(infile, nullptr);
        // nexttoken works from a character already read, so the look-ahead must be filled first.
        readchar();
        nexttoken();
    }
    // A file named f with one field (int 7 fld) and a key (str 9 k).
    FileDecl *declarefile() {
        auto *f = new FileDecl{};
        copyname(f->name, "f");
        f->next = filelist;
        filelist = f;
        insertsymbol(f->name, filetree, f);
        auto *v = new VarDecl{};
        copyname(v->name, "fld");
        // The sizes 7 and 9 differ so that a test can tell from tokensize whether the field or the
        // key was found.
        v->size = 7;
        v->decimals = 3;
        f->fields = v;
        insertsymbol(v->name, f->fieldtree, v);
        copyname(f->key.name, "k");
        f->key.type = TYPE_STR;
        f->key.size = 9;
        // The key is a member of the file record itself, yet it is found through the same tree as
        // the ordinary fields.
        insertsymbol(f->key.name, f->fieldtree, &f->key);
        return f;
    }

  private:
    std::string text_;
    FILE *saved_ = nullptr;
};

struct NumberCase {
    const char *text;
    TokenKind kind;
    int size;
    int decimals;
    double value;
};

TEST_F(Lexer, NumbersCarryDigitCounts) {
    const NumberCase cases[] = {
        {"12.50", TOK_FLOAT, 2, 2, 12.5}, {".5", TOK_FLOAT, 0, 1, 0.5},
        {"7", TOK_INT, 1, 0, 7},          {"12.", TOK_FLOAT, 2, 0, 12},
        {"007", TOK_INT, 3, 0, 7},        {"2147483647", TOK_INT, 10, 0, 2147483647.0},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case expects. Without it, 007 would pass on the 0 left by "12." even if the
        // lexer never set the decimals of an integer.
        tokendecimals = -1;
        start(c.text);
        EXPECT_EQ(tokenkind, c.kind);
        EXPECT_EQ(tokensize, c.size);
        EXPECT_EQ(tokendecimals, c.decimals);
        if (c.kind == TOK_INT)
            EXPECT_EQ(tokenint, static_cast<std::int32_t>(c.value));
        else
            EXPECT_DOUBLE_EQ(tokenfloat, c.value);
        // Reaching the end here shows that the whole text went into one token.
        nexttoken();
        EXPECT_EQ(tokenkind, TOK_EOF);
        fclose(infile);
        infile = nullptr;
    }
}

TEST_F(Lexer, OperatorsAndTheirLongerForms) {
    // The blanks keep neighbours apart: "= }" must give a plain assignment, while "==" is one
    // token. The second TOK_EOF in the table checks that asking again at the end is harmless.
    start("&& = } ) : . == >= > < <= - != ! { ( || % + / * x");
    const TokenKind expected[] = {TOK_AND,       TOK_ASSIGN,  TOK_CLOSEBRACE, TOK_CLOSEPAREN, TOK_COLON,
                                  TOK_DOT,       TOK_EQ,      TOK_GE,         TOK_GT,         TOK_LT,
                                  TOK_LE,        TOK_MINUS,   TOK_NE,         TOK_NOT,        TOK_OPENBRACE,
                                  TOK_OPENPAREN, TOK_OR,      TOK_PERCENT,    TOK_PLUS,       TOK_SLASH,
                                  TOK_STAR,      TOK_UNKNOWN, TOK_EOF,        TOK_EOF};
    for (TokenKind k : expected) {
        EXPECT_EQ(tokenkind, k);
        nexttoken();
    }
    EXPECT_EQ(curchar, ENDOFINPUT);
}

TEST_F(Lexer, KeywordsIgnoreCaseAndEveryEntryIsFound) {
    start("WHILE While while");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tokenkind, TOK_KEYWORD);
        EXPECT_EQ(tokenkeyword, KW_WHILE);
        nexttoken();
    }
    for (int k = 0; k < KW_COUNT; k++) {
        if (k > 0) {
            // The comparison is strict, so a duplicate entry fails too. Comparing tokenkeyword
            // with k below ties the order of the KW_ constants to the order of the table.
            EXPECT_LT(strcmp(keywords[k - 1], keywords[k]), 0) << "table not sorted at " << keywords[k];
        }
        fclose(infile);
        start(keywords[k]);
        EXPECT_EQ(tokenkind, TOK_KEYWORD);
        EXPECT_EQ(tokenkeyword, k);
    }
}

TEST_F(Lexer, IdentifiersAreLowerCasedAndCutTo32) {
    // The second name has 36 characters: 26 letters and 10 digits. The cut leaves the letters and
    // 012345, and the other four are dropped rather than starting a new token.
    start("Video abcdefghijklmnopqrstuvwxyz0123456789 _x9");
    EXPECT_EQ(tokenkind, TOK_UNKNOWN);
    EXPECT_STREQ(tokentext, "video");
    nexttoken();
    EXPECT_STREQ(tokentext, "abcdefghijklmnopqrstuvwxyz012345");
    nexttoken();
    EXPECT_STREQ(tokentext, "_x9");
}

TEST_F(Lexer, FieldsAfterFileAndDot) {
    FileDecl *f = declarefile();
    start("f.fld f.next f.k f . fld");
    EXPECT_EQ(tokenkind, TOK_FILE);
    EXPECT_EQ(tokenfile, f);
    nexttoken();
    EXPECT_EQ(tokenkind, TOK_DOT);
    nexttoken();
    EXPECT_EQ(tokenkind, TOK_FIELD);
    EXPECT_EQ(tokenvar, f->fields);
    EXPECT_EQ(tokensize, 7);
    EXPECT_EQ(tokendecimals, 3);

    // Three steps per member access: the file name, the dot, the member.
    nexttoken();
    nexttoken();
    nexttoken();  // f.next: a member of no field tree keeps the attributes
    EXPECT_EQ(tokenkind, TOK_FIELD);
    EXPECT_STREQ(tokentext, "next");
    EXPECT_EQ(tokenvar, f->fields);
    EXPECT_EQ(tokensize, 7);

    nexttoken();
    nexttoken();
    nexttoken();  // f.k: the key field
    EXPECT_EQ(tokenkind, TOK_FIELD);
    EXPECT_EQ(tokenvar, &f->key);
    EXPECT_EQ(tokensize, 9);

    nexttoken();
    nexttoken();
    nexttoken();  // blanks around the dot change nothing
    EXPECT_EQ(tokenkind, TOK_FIELD);
}

TEST_F(Lexer, NameOutsideAMemberAccessIsUnknown) {
    declarefile();
    // The name is stored in the field tree of f, which is searched after a file name and a dot.
    start("fld");
    EXPECT_EQ(tokenkind, TOK_UNKNOWN);
}

TEST_F(Lexer, VariablesHideFilesLocalsHideGlobals) {
    declarefile();
    // The name f now stands in three trees: as a file, as a global of size 4 and as a local of
    // size 2. Size 2 below shows that the local won.
    auto *g = new VarDecl{};
    copyname(g->name, "f");
    g->size = 4;
    g->next = globals;
    globals = g;
    insertsymbol(g->name, vartree, g);
    auto *l = new VarDecl{};
    copyname(l->name, "f");
    l->size = 2;
    l->next = locals;
    locals = l;
    insertsymbol(l->name, localtree, l);
    start("f");
    EXPECT_EQ(tokenkind, TOK_VAR);
    EXPECT_EQ(tokenvar, l);
    EXPECT_EQ(tokensize, 2);
}

TEST_F(Lexer, StringsKeepLineFeedsAndCountLines) {
    start("\"a\nb\" x\n\n");
    EXPECT_EQ(tokenkind, TOK_STRING);
    EXPECT_STREQ(tokentext, "a\nb");
    // The line feed counts as a character: a, line feed, b.
    EXPECT_EQ(tokensize, 3);
    EXPECT_EQ(lineno, 2);
    nexttoken();
    EXPECT_EQ(lineno, 3);  // the look-ahead after x is the line feed
}

TEST_F(Lexer, CommentsEndAtStarsSlash) {
    // The slash after a run of stars still closes the comment, and an unclosed comment runs to the
    // end of input without an error.
    start("/* a ** b ***/ name /* to the end");
    EXPECT_EQ(tokenkind, TOK_UNKNOWN);
    EXPECT_STREQ(tokentext, "name");
    nexttoken();
    EXPECT_EQ(tokenkind, TOK_EOF);
}

struct ErrorCase {
    std::string text;
    std::string message;
    std::int32_t line;
};

TEST_F(Lexer, ErrorsCarryMessageAndLine) {
    // The long cases sit at the limit: 256 characters are refused in a string or a number, and the
    // point counts, so "." needs just 255 digits. 4294967296 is 2 to the power 32.
    const ErrorCase cases[] = {
        {"&", "'&' is not a valid token", 1},
        {"\n& x", "'&' is not a valid token", 2},
        {"|x", "'|' is not a valid token", 1},
        {",", "Unrecognized character ,", 1},
        {"\x80", "Unrecognized character \x80", 1},
        {"\"abc", "Unterminated string", 1},
        {"\"" + std::string(256, 's') + "\"", "String too long", 1},
        {std::string(256, '1'), "Number too long", 1},
        {"." + std::string(255, '1'), "Number too long", 1},
        {"4294967296", "Number too large", 1},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        bool thrown = false;
        try {
            // These errors arise in the first token, so start throws after infile is open and the
            // stream can be closed below.
            start(c.text);
        } catch (const GenError &e) {
            thrown = true;
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.line, c.line);
        }
        EXPECT_TRUE(thrown);
        fclose(infile);
        infile = nullptr;
    }
}

TEST_F(Lexer, HelpersAcceptAndExpect) {
    start("files 12 lbl ( x");
    // A refused keyword is not consumed, so the next call still sees "files".
    EXPECT_FALSE(acceptkeyword(KW_PROCEDURES));
    EXPECT_TRUE(acceptkeyword(KW_FILES));
    EXPECT_EQ(expectinteger(), 12);
    expectlabel();
    EXPECT_STREQ(tokentext, "lbl");
    // expectlabel checks the token without moving on, unlike expectinteger, so the step to "(" is
    // made here.
    nexttoken();
    try {
        expectlabel();
        ADD_FAILURE() << "( taken as a label";
    } catch (const GenError &e) {
        EXPECT_EQ(e.message, "Label expected");
    }
    try {
        expectkeyword(KW_PROCEDURES);
        ADD_FAILURE();
    } catch (const GenError &e) {
        EXPECT_EQ(e.message, "PROCEDURES expected");
    }
    try {
        expectfilename();
        ADD_FAILURE();
    } catch (const GenError &e) {
        EXPECT_EQ(e.message, "File name expected");
    }
}

TEST(Symbols, SortedInsertionsAreAllFoundAndASecondIsRefused) {
    FILE *saved = msgfile;
    msgfile = fopen("/dev/null", "w");
    SymbolNode *tree = nullptr;
    // The address of an element identifies its symbol. The vector keeps its size, so the addresses
    // stay valid.
    std::vector<int> values(20000);
    char name[NAMELEN + 1];
    for (int i = 0; i < 20000; i++) {
        // Six digits with leading zeros make the names arrive in sorted order, which would turn an
        // unbalanced tree into a long list.
        snprintf(name, sizeof name, "n%06d", i);
        insertsymbol(name, tree, &values[i]);
    }
    for (int i = 19999; i >= 0; i -= 997) {  // again, backwards: refused, no replacement
        snprintf(name, sizeof name, "n%06d", i);
        // The null pointer would show up in the look-ups below if a refused insertion had replaced
        // the entry.
        EXPECT_THROW(insertsymbol(name, tree, nullptr), GenError) << name;
    }
    for (int i = 0; i < 20000; i++) {
        snprintf(name, sizeof name, "n%06d", i);
        ASSERT_EQ(findsymbol(tree, name), &values[i]) << name;
    }
    // Neither a prefix of the stored names nor a longer name may match.
    EXPECT_EQ(findsymbol(tree, "n"), nullptr);
    EXPECT_EQ(findsymbol(tree, "n0200000"), nullptr);
    // A name of full length must be stored whole: one character less is a different name.
    std::string longest(NAMELEN, 'z');
    insertsymbol(longest.c_str(), tree, &values[0]);
    EXPECT_EQ(findsymbol(tree, longest.c_str()), &values[0]);
    EXPECT_EQ(findsymbol(tree, longest.substr(0, NAMELEN - 1).c_str()), nullptr);
    freesymbols(tree);
    EXPECT_EQ(tree, nullptr);
    fclose(msgfile);
    msgfile = saved;
}

}  // namespace
