// statements_fixture.cpp - see statements_fixture.h.
#include "statements_fixture.h"

#include "golden.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace stmt {

// The cases rely on these sizes and on how the files differ: video has an index, transaction has
// customer as its parent, rate is a table, and plain has no index, parent or children. The text
// must end in a line feed, because source() appends the procedure name directly.
const char *const kPrelude =
    "int 2 small\n"
    "int 4 mid\n"
    "int 9 big\n"
    "float 6 2 price\n"
    "date day\n"
    "str 10 name\n"
    "ptr where\n"
    "files\n"
    "video\n"
    "{\n"
    "\tstr 20 category\n"
    "\tint 2 copies\n"
    "\tfloat 2 2 charge\n"
    "\tdate released\n"
    "}\n"
    "index title 20\n"
    "customer { str 20 fullname } index account 20\n"
    "transaction { str 20 film date transdate str 1 kind } on { customer }\n"
    "rate { int 4 amount } table 5\n"
    "plain { str 8 note }\n"
    "procedures\n"
    "helper\n"
    "{\n"
    "}\n";

// Lets gtest print a failing parameter by its name instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

std::string source(const Case &c, const std::string &name) {
    // name, locals, "{" and the body each start a line.
    return kPrelude + name + "\n" + c.locals + "\n{\n" + c.body + "\n}\n";
}

// The prelude has 24 lines, followed by the name, the locals and the brace, so line(0) is 24 + 4 =
// 28.
int line(int n) {
    std::string prelude = kPrelude;
    int lines = static_cast<int>(std::count(prelude.begin(), prelude.end(), '\n'));
    return lines + 4 + n;
}

std::string err(int n, const std::string &message) {
    return "Error " + std::to_string(line(n)) + ": " + message + "\n";
}

std::string warn(int n, const std::string &message) {
    return "Warning " + std::to_string(line(n)) + ": " + message + "\n";
}

void check(const Case &c) {
    golden::Case g;
    g.name = c.name;
    g.source = source(c);
    g.status = c.status;
    g.messages = c.messages;
    if (c.status == 0)
        // p has no menu path: the menu arrays follow it directly, so the
        // fragment pins the whole function.
        g.fragments = {"\nvoid p (void)\n{" + c.function + "\n}\n\nexecmenuitem menu[] ="};
    golden::check(g);
}

// A result of -1 means that vnl failed or wrote no app.c; the compiler was not run then, and
// output holds vnl's messages alone.
int compile(const std::string &source, std::string &output) {
    golden::Result r = golden::run(source);
    output = r.messages;
    auto c = r.files.find("app.c");
    if (r.status != 0 || c == r.files.end()) return -1;

    vnl::test::TempDir dir("vnl-stmt");
    std::ofstream(dir / "app.c", std::ios::binary) << c->second;
    CommandResult cc = runCommand({VNLC_EXE, "-c", "app.c", "-o", "app.o"}, dir.path().string());
    output += cc.out;
    return cc.status;
}

}  // namespace stmt
