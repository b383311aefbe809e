// The compiler's format of vnl's diagnostics: the caret stands under the
// column vnl names, tabs before it kept, whatever the line holds.
#include "diagnostics.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    const char *source;
    vnlc::Diagnostic d;
    // The whole output: the headline, then the source line and the caret line where the case has
    // them. For column 13 the caret line is a tab and eleven blanks, twelve characters, then the
    // caret; for column 9 of the two-character line ab it stops after two blanks.
    const char *expected;
};

TEST(Diagnostics, CaretUnderTheColumn) {
    const char *source = "files\nprocedures\np {\n\tif x  goto done\n}\r\n";
    for (const Case &c : {
             Case{"first column",
                  source,
                  {"error", 3, 1, "Statement expected"},
                  "app.vnl:3: error: Statement expected\np {\n^\n"},
             Case{"after a tab and spaces",
                  source,
                  {"error", 4, 13, "Label 'done' is not defined"},
                  "app.vnl:4: error: Label 'done' is not defined\n\tif x  goto done\n\t           ^\n"},
             Case{"carriage return dropped", source, {"warning", 5, 1, "w"}, "app.vnl:5: warning: w\n}\n^\n"},
             Case{"column past the end", "ab", {"error", 1, 9, "m"}, "app.vnl:1: error: m\nab\n  ^\n"},
             Case{"no column", source, {"error", 2, 0, "m"}, "app.vnl:2: error: m\nprocedures\n"},
             Case{"line beyond the file", source, {"error", 40, 3, "m"}, "app.vnl:40: error: m\n"},
             Case{"a note without a column has no source line",
                  source,
                  {"note", 3, 0, "did you mean"},
                  "app.vnl:3: note: did you mean\n"},
             Case{"a note about another place shows it",
                  source,
                  {"note", 3, 3, "opened here"},
                  "app.vnl:3: note: opened here\np {\n  ^\n"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vnlc::formatdiagnostic("app.vnl", c.source, c.d), c.expected);
    }
}

TEST(Diagnostics, ParsesVnlsLinesAndKeepsTheRest) {
    std::string rest;
    auto found = vnlc::parsediagnostics(
        "error\t47\t5\tStatement expected\nnote\t47\t5\tdid you mean 'x'?\nsanitizer says\nerror\tx\t1\tm\n",
        rest);
    // Ends the test when the count is wrong, since the checks below index found[0] and found[1].
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].severity, "error");
    EXPECT_EQ(found[0].line, 47);
    EXPECT_EQ(found[0].column, 5);
    EXPECT_EQ(found[0].message, "Statement expected");
    EXPECT_EQ(found[1].severity, "note");
    // Lines that do not parse come back in their order: the first has no tabs, the second has x
    // where a line number belongs.
    EXPECT_EQ(rest, "sanitizer says\nerror\tx\t1\tm\n");
}

}  // namespace
