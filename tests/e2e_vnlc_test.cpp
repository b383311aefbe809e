// vnlc as a user runs it: on descriptions in awkward directories, with its
// options, on errors of vnl and of the C compiler, and installed elsewhere.
#include <gtest/gtest.h>

#include "run_command.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Result = CommandResult;

Result run(const std::vector<std::string> &argv, const fs::path &workdir = {}) {
    return runCommand(argv, workdir.string());
}

const char *kSmallApp =
    "int 4 count\n"
    "files\n"
    "video { str 20 category int 2 copies float 2 2 charge date released } index title 20\n"
    "journal { int 5 n ptr p } table 10\n"
    "rent { date when } on { video }\n"
    "procedures\n"
    "hello \"Main!Hello\" { }\n";

class Vnlc : public ::testing::Test {
  protected:
    vnl::test::TempDir scratch_{"vnlc-e2e"};
    fs::path tmp_ = scratch_.path();
    fs::path write(const fs::path &rel, const std::string &text) {
        fs::path p = tmp_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
    static bool isProgram(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        return fs::exists(p) && (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none &&
               std::string(magic, 4) ==
                   "\x7f"
                   "ELF";
    }
};

TEST_F(Vnlc, BuildsTheProgramBesideItsDescriptionWhateverThePath) {
    // Blanks, quotes, shell characters and a point in the directory name.
    fs::path src = write("my dir.v2 $(touch x) 'q';&/app.vnl", kSmallApp);
    Result r = run({VNLC_EXE, src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(src.parent_path() / "app"));
    EXPECT_FALSE(fs::exists(src.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(src.parent_path() / "app.c"))
        << "intermediate files stay out of the source directory";
    // -o NAME, relative to the current directory.
    r = run({VNLC_EXE, "-o", "other prog", src.string()}, tmp_);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(tmp_ / "other prog"));
}

TEST_F(Vnlc, CompileOnlyTranslateOnlyAndVerbose) {
    fs::path src = write("app.vnl", kSmallApp);
    Result r = run({VNLC_EXE, "-c", src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(tmp_ / "app.o"));
    EXPECT_FALSE(fs::exists(tmp_ / "app"));

    r = run({VNLC_EXE, "-E", "-o", (tmp_ / "prepared.c").string(), src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(tmp_ / "prepared.c");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("int main (void)"), std::string::npos);
    EXPECT_NE(text.str().find("VnlRecord_video video;"), std::string::npos);

    // Given without its extension, as for vnl; never written over itself.
    r = run({VNLC_EXE, "-o", "plain", "app"}, tmp_);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(tmp_ / "plain"));
    r = run({VNLC_EXE, "-E", "prepared.c"}, tmp_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("refusing to overwrite"), std::string::npos) << r.out;

    // The generated C itself compiles as a check, output discarded.
    r = run({VNLC_EXE, "-v", "-c", src.string(), "-o", "/dev/null"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("program.vnl"), std::string::npos) << "vnl's command is shown:\n" << r.out;
    EXPECT_NE(r.out.find(" -c "), std::string::npos) << "the compiler's command is shown:\n" << r.out;
}

// vnl's messages come out in the compiler's format on standard error, at
// the line and column of the offending token, without the banner.
TEST_F(Vnlc, ErrorsOfVnlInTheCompilersFormat) {
    struct Case {
        const char *name;
        const char *source;
        const char *expected;
        int status;
    };
    for (
        Case c : {
            Case{"bad statement", "files\nprocedures\np { 42 }\n",
                 "app.vnl:3: error: Statement expected\np { 42 }\n    ^\n", 1},
            Case{
                "token line, not the look-ahead's; a later procedure",
                "files\nprocedures\np {\n\tshowbok\n}\nshowbook { }\n",
                "app.vnl:4: error: Statement expected\n\tshowbok\n\t^\n"
                "app.vnl:4: note: 'showbok' is not declared; did you mean 'showbook' (defined on line 6, below its "
                "use)?\n",
                1},
            Case{
                "procedure called above its definition", "files\nprocedures\np { later }\nlater { }\n",
                "app.vnl:3: error: Statement expected\np { later }\n    ^\n"
                "app.vnl:3: note: procedure 'later' is defined on line 4, below its use; define it above the "
                "procedures that call it\n",
                1},
            Case{"undeclared variable", "int 2 count\nfiles\nprocedures\np {\n  cuont = 1\n}\n",
                 "app.vnl:5: error: Statement expected\n  cuont = 1\n  ^\n"
                 "app.vnl:5: note: 'cuont' is not declared; did you mean 'count'?\n",
                 1},
            Case{"jump to a missing label", "files\nprocedures\np {\n\tgoto done\n}\n",
                 "app.vnl:4: error: Label 'done' is not defined\n\tgoto done\n\t     ^\n", 1},
            Case{"unknown parent", "files\nt { int 2 n } on { nowhere }\nprocedures\n",
                 "app.vnl:2: error: 'nowhere' is not the name of a file\nt { int 2 n } on { nowhere }\n"
                 "                   ^\n",
                 1},
            Case{"second declaration", "int 2 n\nint 4 n\nfiles\nprocedures\n",
                 "app.vnl:2: error: Symbol 'n' redefined\nint 4 n\n      ^\n", 1},
            Case{"warning", "int 3 n\nfiles\nv { }\nprocedures\np {\n  read v n\n}\n",
                 "app.vnl:6: warning: Variable 'n' is not of type PTR\n"
                 "  read v n\n         ^\n",
                 0},
        }) {
        SCOPED_TRACE(c.name);
        fs::path dir = tmp_ / "vnlc";
        fs::remove_all(dir);
        write("vnlc/app.vnl", c.source);
        Result via = run({VNLC_EXE, "-c", "app.vnl"}, dir);
        EXPECT_EQ(via.status, c.status);
        EXPECT_EQ(via.out, c.expected);
        EXPECT_EQ(fs::exists(dir / "app.o"), c.status == 0);
    }
    Result missing = run({VNLC_EXE, (tmp_ / "nothing.vnl").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("nothing.vnl"), std::string::npos);
    Result usage = run({VNLC_EXE});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.out.find("Usage: vnlc"), std::string::npos);
}

// The last component decides whether .vnl is added: a directory with a
// point in its name and a program beside the description change nothing.
TEST_F(Vnlc, NameWithoutExtensionMeansTheDescription) {
    write("my.project/app.vnl", kSmallApp);
    write("my.project/app", "not a description");
    Result r = run({VNLC_EXE, "-c", "./my.project/app", "-o", "/dev/null"}, tmp_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "no banner without -v";
    r = run({VNLC_EXE, "-v", "-c", "./my.project/app", "-o", "/dev/null"}, tmp_);
    EXPECT_NE(r.out.find("Varnel"), std::string::npos) << r.out;
}

TEST_F(Vnlc, CompilerErrorOnGeneratedTextIsReportedAsOurFault) {
    fs::path bad = write("broken.c", "#include\t<io.h>\nmain (void)\n{\n\tundeclared_call ();\n}");
    Result r = run({VNLC_EXE, "-c", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("broken.c:4"), std::string::npos) << "diagnostics name the generated file's lines:\n"
                                                           << r.out;
    EXPECT_NE(r.out.find("fault of vnl"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(tmp_ / "broken.o"));
}

// Installed under a prefix, vnlc and the CMake package work from there.
TEST_F(Vnlc, WorksFromAnInstalledTree) {
    fs::path prefix = tmp_ / "installed prefix";
    Result inst = run({"cmake", "--install", VNL_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(inst.status, 0) << inst.out;
    for (const char *f : {"bin/vnl", "bin/vnlc", "include/vnl/video.h", "include/vnl/files.h",
                          "include/vnl/io.h", "lib/libvnlrt.a", "lib/cmake/vnl/vnlConfig.cmake"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;

    fs::path src = write("user/app.vnl", kSmallApp);
    Result r = run({(prefix / "bin/vnlc").string(), "-v", src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(tmp_ / "user/app"));
    EXPECT_EQ(r.out.find(VNL_SOURCE_DIR), std::string::npos) << "nothing from the source tree is used:\n"
                                                             << r.out;

    write("proj/app.vnl", kSmallApp);
    write("proj/CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.25)\nproject(user C)\nfind_package(vnl REQUIRED)\n"
          "vnl_add_program(shop app.vnl)\n");
    Result conf = run({"cmake", "-S", (tmp_ / "proj").string(), "-B", (tmp_ / "proj/build").string(),
                       "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_BUILD_TYPE=" VNL_BUILD_TYPE});
    ASSERT_EQ(conf.status, 0) << conf.out;
    Result build = run({"cmake", "--build", (tmp_ / "proj/build").string()});
    ASSERT_EQ(build.status, 0) << build.out;
    EXPECT_TRUE(isProgram(tmp_ / "proj/build/shop"));
}

}  // namespace
