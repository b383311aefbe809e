// The misc.dat area the generator computes for a table file must equal
// what the C compiler gives the record type in the build of generated
// programs (vnlc).  The generated offsets are checked against sizeof in
// the compiled text itself.
#include "golden.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef VNLC_EXE
#error "VNLC_EXE must name the vnlc executable"
#endif

namespace {

TEST(TableLayout, GeneratedAreasMatchTheCompiledRecordSizes) {
    // Declared last is emitted first: u at 0, t after u, o after t.
    const std::string source =
        "files\n"
        "o { }\n"
        "t { int 1 c float 5 2 f date d int 9 l str 3 s ptr p int 4 h } index k 3 on { o } table 2\n"
        "u { int 2 a } table 3\n"
        "v { str 1 a int 3 b str 1 c } on { o } table 1\n"
        "procedures\n";
    golden::Result r = golden::run(source);
    ASSERT_EQ(r.status, 0) << r.messages;
    ASSERT_EQ(r.files.count("app.c"), 1u);
    const std::string &c = r.files["app.c"];
    // By hand: v: link triple 0..12, c 12, b 14..16, a 16 -> 18;
    // u: a -> 2, three records 6; t: k 0..3, link triple 4..16, h 16, p 18,
    // s 22..25, l 26, d 30, f 32..40, c 40 -> 42, two records 84.
    EXPECT_NE(c.find("#define\tvmiscoff\t0\n"), std::string::npos);
    EXPECT_NE(c.find("#define\tumiscoff\t18\n"), std::string::npos);
    EXPECT_NE(c.find("#define\ttmiscoff\t24\n"), std::string::npos);
    EXPECT_NE(c.find("#define\tomiscoff\t108\n"), std::string::npos);

    vnl::test::TempDir dir("vnl-layout");
    std::string file = (dir / "app.c").string();
    std::ofstream(file) << c << "\n"
                        << "_Static_assert(sizeof v * 1 == umiscoff - vmiscoff, \"v\");\n"
                        << "_Static_assert(sizeof u * 3 == tmiscoff - umiscoff, \"u\");\n"
                        << "_Static_assert(sizeof t * 2 == omiscoff - tmiscoff, \"t\");\n";
    CommandResult cc = runCommand({VNLC_EXE, "-c", file, "-o", "/dev/null"});
    EXPECT_EQ(cc.status, 0) << cc.out;
}

// A file without children has no chain members: an odd key is followed
// directly by the text fields, without padding where the chain would be.
TEST(TableLayout, OddKeyWithoutChildrenIsNotPadded) {
    const std::string source =
        "files\n"
        "e { int 2 a } table 1\n"
        "k { str 1 s } index key 3 table 3\n"
        "m { str 1 s } index key 1 table 2\n"
        "procedures\n";
    golden::Result r = golden::run(source);
    ASSERT_EQ(r.status, 0) << r.messages;
    const std::string &c = r.files["app.c"];
    // m: key 0, s 1 -> 2, two records 4; k: key 0..3, s 3 -> 4, three 12.
    EXPECT_NE(c.find("#define\tmmiscoff\t0\n"), std::string::npos);
    EXPECT_NE(c.find("#define\tkmiscoff\t4\n"), std::string::npos);
    EXPECT_NE(c.find("#define\temiscoff\t16\n"), std::string::npos);

    const vnl::test::TempDir dir("vnllayout");
    const std::string file = (dir / "app.c").string();
    std::ofstream(file) << c << "\n"
                        << "_Static_assert(sizeof m * 2 == kmiscoff - mmiscoff, \"m\");\n"
                        << "_Static_assert(sizeof k * 3 == emiscoff - kmiscoff, \"k\");\n";
    std::string command = std::string(VNLC_EXE) + " -c " + file + " -o /dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
}

}  // namespace
