/*
 * Tests the rewriter at two levels. A table of small inputs is compared with the exact text
 * expected, and a larger fixture is checked for line count, record count and layout. Where the
 * text alone proves too little, the result is written to a temporary directory and given to gcc:
 * once with static assertions on sizes and offsets, and once as a program whose output is
 * compared. The text comparisons first cut off the #line directive that the rewriter puts in
 * front.
 */
#include "rewrite.h"
#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string body(const std::string &rewritten) {
    // Everything after the #line directive the rewriter puts in front.
    size_t nl = rewritten.find('\n');
    // Were there no line break, nl would be npos and nl + 1 would wrap to 0, so the whole text
    // would come back and the comparison would show it.
    return rewritten.substr(nl + 1);
}

struct Case {
    const char *name;
    const char *in;
    const char *out;
};

// Several outputs show the boundary of a conversion: 127, -32768 and 65535 fit their targets and
// stay as written, while 32768 for a short and -129 for a signed char are one step outside and get
// a cast. The array e[0] keeps its text because it has no element to set to zero.
const Case CASES[] = {
    {"record typedef packed and renamed",
     "typedef struct\n{\n\tlong next;\n\tchar k[1];\n} video;\n\nvideo blankvideo =\n{\n\t-1,\n\t' ',\n};\n\nvideo video;\n",
     "_Pragma(\"pack(push,2)\") typedef struct __attribute__((aligned(2)))\n{\n\tint32_t next;\n\tchar k[1];\n} VnlRecord_video; _Pragma(\"pack(pop)\")\n\n"
     "VnlRecord_video blankvideo =\n{\n\t-1,\n\t' ',\n};\n\nVnlRecord_video video;\n"},
    {"record variable uses stay the variable",
     "typedef struct\n{\n\tlong next;\n} video;\nvoid f (void)\n{\n\tWrite (videofile,videoptr,&video,sizeof video);\n\tvideo.next = 1;\n}\n",
     "_Pragma(\"pack(push,2)\") typedef struct __attribute__((aligned(2)))\n{\n\tint32_t next;\n} VnlRecord_video; _Pragma(\"pack(pop)\")\nvoid f (void)\n{\n"
     "\tWrite (videofile,videoptr,&video,sizeof video);\n\tvideo.next = 1;\n}\n"},
    {"foffset names the type",
     "typedef struct\n{\n\tlong customerptr;\n} transaction;\nvoid f (void)\n{\n\tg (foffset (transaction,customerptr));\n}\n",
     "_Pragma(\"pack(push,2)\") typedef struct __attribute__((aligned(2)))\n{\n\tint32_t customerptr;\n} VnlRecord_transaction; _Pragma(\"pack(pop)\")\nvoid f (void)\n{\n"
     "\tg (foffset (VnlRecord_transaction,customerptr));\n}\n"},
    {"long only as a keyword",
     "#define\tlongmiscoff\t0\nlong n;\n/* long */ char *s = \"long\";\nlong longer;\nchar c = 'l';\n",
     "#define\tlongmiscoff\t0\nint32_t n;\n/* long */ char *s = \"long\";\nint32_t longer;\nchar c = 'l';\n"},
    {"main gets its return type and the start-up call", "};\n\nmain (void)\n{\n\tlong r;\n\treturn 0;\n}",
     "};\n\nint main (void)\n{ vnl_startup ();\n\tint32_t r = 0;\n\treturn 0;\n}"},
    {"a variable called main is left alone", "void f (void)\n{\n\tmain = 1;\n}\n",
     "void f (void)\n{\n\tmain = 1;\n}\n"},
    {"locals start at zero, globals and statements keep their text",
     "short g;\nvoid f (void)\n{\n\tdouble d;\n\tchar t[5];\n\tchar e[0];\n\tunsigned short u;\n\t\n\tg = d;\n}\n",
     "short g;\nvoid f (void)\n{\n\tdouble d = 0;\n\tchar t[5] = {0};\n\tchar e[0];\n\tunsigned short u = 0;\n\t\n\tg = d;\n}\n"},
    {"constants beyond a narrow integer are converted explicitly",
     "signed char a;\nshort s;\nunsigned short d;\nlong l;\nvoid f (void)\n{\n\tsigned char b;\n\t\n"
     "\ta = 100 + 100;\n\tb = -129;\n\ts = 2.500000*20000;\n\td = -1;\n\tif (a)\n\t\ts = 32768;\n"
     "\telse\n\t\tl = 3000000;\n\ta = 127;\n\ts = -32768;\n\td = 65535;\n\ta = 1.500000*100;\n}\n",
     "signed char a;\nshort s;\nunsigned short d;\nint32_t l;\nvoid f (void)\n{\n\tsigned char b = 0;\n\t\n"
     "\ta = (signed char)(100 + 100);\n\tb = (signed char)(-129);\n\ts = (short)(int32_t)(2.500000*20000);\n"
     "\td = (unsigned short)(-1);\n\tif (a)\n\t\ts = (short)(32768);\n\telse\n\t\tl = 3000000;\n"
     "\ta = 127;\n\ts = -32768;\n\td = 65535;\n\ta = (signed char)(int32_t)(1.500000*100);\n}\n"},
    {"members of records by their declared types",
     "typedef struct\n{\n\tlong next;\n\tsigned char n;\n\tdouble x;\n} vid;\nvid vid;\n"
     "void f (void)\n{\n\tvid.n = 300;\n\tvid.x = 300;\n\tvid.next = 300;\n}\n",
     "_Pragma(\"pack(push,2)\") typedef struct __attribute__((aligned(2)))\n{\n\tint32_t next;\n\tsigned char n;\n"
     "\tdouble x;\n} VnlRecord_vid; _Pragma(\"pack(pop)\")\nVnlRecord_vid vid;\n"
     "void f (void)\n{\n\tvid.n = (signed char)(300);\n\tvid.x = 300;\n\tvid.next = 300;\n}\n"},
    {"comparisons, variables and undefined constants are left to the compiler",
     "signed char a;\nvoid f (void)\n{\n\tif (a == 300)\n\t\ta = a + 300;\n\tif (a != 300 && a <= 300)\n"
     "\t\ta = 300 >= 1;\n\ta = 1/0;\n\ta = 2147483647 + 1;\n\ta = 07777;\n}\n",
     "signed char a;\nvoid f (void)\n{\n\tif (a == 300)\n\t\ta = a + 300;\n\tif (a != 300 && a <= 300)\n"
     "\t\ta = 300 >= 1;\n\ta = 1/0;\n\ta = 2147483647 + 1;\n\ta = 07777;\n}\n"},
    {"struct that is not a record typedef is left alone", "struct s\n{\n\tlong a;\n} s;\n",
     "struct s\n{\n\tint32_t a;\n} s;\n"},
};

TEST(Rewrite, Cases) {
    for (const Case &c : CASES) {
        vnlc::RewriteResult r = vnlc::rewrite(c.in, "app.c");
        EXPECT_EQ(r.text.substr(0, r.text.find('\n') + 1), "#line 1 \"app.c\"\n") << c.name;
        EXPECT_EQ(body(r.text), c.out) << c.name;
    }
}

// The generated text of the rental description, as vnl writes it.
std::string rentalshape() {
    return vnl::test::readfile(VNLC_FIXTURES "/rental_shape.c");
}

// Its records part alone: from the first declaration after the include lines
// to the first procedure, which the C compiler can check without headers.
std::string rentalrecords() {
    const std::string shape = rentalshape();
    const size_t from = shape.find("short fieldno;");
    // The line break before void ties the match to the start of a line, and the + 1 in the length
    // below keeps that break in the records part.
    const size_t to = shape.find("\nvoid ");
    // A fixture without either mark, or with them in the wrong order, gives an empty text, which
    // the ASSERT_FALSE of the layout test reports instead of compiling a wrong piece.
    if (from == std::string::npos || to == std::string::npos || to < from) return {};
    return shape.substr(from, to + 1 - from);
}

TEST(Rewrite, KeepsEveryLineWhereItWas) {
    std::string src = rentalshape();
    ASSERT_FALSE(src.empty());
    vnlc::RewriteResult r = vnlc::rewrite(src, "rental.c");
    std::string out = body(r.text);
    EXPECT_EQ(std::count(src.begin(), src.end(), '\n'), std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(r.records, 3);
    EXPECT_TRUE(r.has_main);
    // Compares the first long in the output with the one in the quoted string, which starts one
    // character after its quote. A long left over earlier in the text gives the left side a
    // smaller position and fails the test. With no long at all the sides are npos and 0, so the
    // fixture must contain that string.
    EXPECT_EQ(out.find("long"), out.find("\"long\"") + 1) << "only the string may still say long";
}

// The records of the rental shape, compiled by the C compiler after the
// rewrite, must have the layouts of the data files.
TEST(Rewrite, RecordLayoutsMatchTheDataFiles) {
    std::string records = rentalrecords();
    ASSERT_FALSE(records.empty());
    // The records part comes without its include lines, so the headers for offsetof and int32_t
    // and a BLANKDATE are supplied here. AT(video, charge, 30) expands to a static assertion that
    // offsetof(VnlRecord_video, charge) is 30, with the text video.charge as its message.
    std::string text =
        "#include <stddef.h>\n#include <stdint.h>\n#define BLANKDATE 0\n" +
        vnlc::rewrite(records, "rental.c").text +
        "\n#define AT(t, m, o) _Static_assert(offsetof(VnlRecord_##t, m) == o, #t \".\" #m);\n"
        "_Static_assert(sizeof(VnlRecord_video) == 60, \"video\");\n"
        "_Static_assert(sizeof(VnlRecord_customer) == 116, \"customer\");\n"
        "_Static_assert(sizeof(VnlRecord_transaction) == 44, \"transaction\");\n"
        "_Static_assert(sizeof(int32_t) == sizeof video.next, \"position\");\n"
        "AT(video, next, 0) AT(video, prev, 4) AT(video, title, 8) AT(video, released, 28)\n"
        "AT(video, charge, 30) AT(video, instock, 38) AT(video, copies, 39) AT(video, category, 40)\n"
        "AT(customer, account, 8) AT(customer, transactionfirst, 28) AT(customer, transactionlast, 32)\n"
        "AT(customer, address3, 36) AT(customer, address2, 56) AT(customer, address1, 76)\n"
        "AT(customer, fullname, 96)\n"
        "AT(transaction, customerptr, 8) AT(transaction, customernext, 12)\n"
        "AT(transaction, customerprev, 16) AT(transaction, kind, 20)\n"
        "AT(transaction, transdate, 22) AT(transaction, film, 24)\n";
    vnl::test::TempDir dir("vnlc-layout");
    std::ofstream(dir / "layout.c") << text;
    // -fsyntax-only is enough, since static assertions are evaluated while the text is checked and
    // no object file is needed.
    CommandResult cc =
        runCommand({"gcc", "-std=c11", "-fsyntax-only", "-Werror", (dir / "layout.c").string()});
    EXPECT_EQ(cc.status, 0) << cc.out;
}

// The prepared copy of such assignments compiles without the compiler's
// warnings and gives the values of the implicit conversions.
TEST(Rewrite, ConvertedConstantsAndInitialisedLocalsCompileCleanAndKeepTheirValues) {
    const char *program =
        "signed char a;\nshort s;\nunsigned short d;\n"
        "void f (void)\n{\n\tshort q;\n\tchar t[3];\n\t\n"
        "\ta = 100 + 100;\n\ts = 2.500000*20000;\n\td = -1;\n"
        "\tprintf (\"%d %d %d %d %d\\n\", a, s, d, q + 1, t[0] + t[1] + t[2]);\n"
        "\ta = 1.500000*100;\n\ts = -40000;\n\tprintf (\"%d %d\\n\", a, s);\n}\n";
    vnl::test::TempDir dir("vnlc-constants");
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // gcc reads it.
    std::ofstream(dir / "p.c") << "#include <stdio.h>\n#include <stdint.h>\n"
                               << vnlc::rewrite(program, "p.c").text
                               << "int main (void) { f (); return 0; }\n";
    // -Werror turns a warning about an overflowing constant or an uninitialised q or t into a
    // failed compile, so status 0 means that none was given.
    CommandResult cc = runCommand({"gcc", "-std=gnu11", "-O1", "-Wall", "-Wextra", "-Werror", "-o",
                                   (dir / "p").string(), (dir / "p.c").string()});
    ASSERT_EQ(cc.status, 0) << cc.out;
    CommandResult run = runCommand({(dir / "p").string()});
    EXPECT_EQ(run.out, "-56 -15536 65535 1 0\n-106 25536\n");
}

}  // namespace
