// vnlc as a user runs it: on descriptions in awkward directories, with its
// options, on errors of vnl and of the C compiler, and installed elsewhere.
#include <gtest/gtest.h>

#include "read_file.h"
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

// Calls that omit workdir name their files by full paths built from tmp_. Calls that use relative
// names pass a directory, because there the test is about how vnlc resolves a name or prints it
// back.
Result run(const std::vector<std::string> &argv, const fs::path &workdir = {}) {
    return runCommand(argv, workdir.string());
}

// One description for the tests that need a build to succeed. Its names are part of the checks:
// the file video must turn up as VnlRecord_video in the C text, so renaming it here breaks the -E
// test.
const char *kSmallApp =
    "int 4 count\n"
    "files\n"
    "video { str 20 category int 2 copies float 2 2 charge date released } index title 20\n"
    "journal { int 5 n ptr p } table 10\n"
    "rent { date when } on { video }\n"
    "procedures\n"
    "hello \"Main!Hello\" { }\n";

// GoogleTest constructs the fixture anew for each TEST_F, so every test starts with its own
// scratch directory and no output of one test can satisfy a check in another. Within one test the
// files do accumulate, and some later steps rely on that.
class Vnlc : public ::testing::Test {
  protected:
    // Must stay above tmp_: members are initialised in the order of declaration, and tmp_ is set
    // from scratch_.path().
    vnl::test::TempDir scratch_{"vnlc-e2e"};
    fs::path tmp_ = scratch_.path();
    // Takes a path relative to tmp_, creates missing directories on the way, replaces a file that
    // is already there and returns the full path, ready to be passed to vnlc.
    fs::path write(const fs::path &rel, const std::string &text) {
        fs::path p = tmp_ / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before a command can read it.
        std::ofstream(p) << text;
        return p;
    }
    // Tells a linked program from an object file: both begin with the ELF magic, but an object
    // file does not normally carry the execute bit. Existence is tested first, so a missing file
    // gives false before its content is read. The magic is written as two literals because E is a
    // hexadecimal digit, and "\x7fELF" would be read as the escape \x7fE followed by LF.
    static bool isProgram(const fs::path &p) {
        return fs::exists(p) && (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none &&
               vnl::test::readfile(p).substr(0, 4) ==
                   "\x7f"
                   "ELF";
    }
};

TEST_F(Vnlc, BuildsTheProgramBesideItsDescriptionWhateverThePath) {
    // Blanks, quotes, shell characters and a point in the directory name.
    fs::path src = write("my dir.v2 $(touch x) 'q';&/app.vnl", kSmallApp);
    // Without -o the program takes the name of the description less its extension and goes into
    // the same directory: app.vnl gives app. The point in "my dir.v2" must not be taken for the
    // start of the extension.
    Result r = run({VNLC_EXE, src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(src.parent_path() / "app"));
    // The directory name contains $(touch x), so a file x here would mean that a shell had
    // expanded the path instead of receiving it as plain text.
    EXPECT_FALSE(fs::exists(src.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(src.parent_path() / "app.c"))
        << "intermediate files stay out of the source directory";
    // -o NAME, relative to the current directory.
    r = run({VNLC_EXE, "-o", "other prog", src.string()}, tmp_);
    ASSERT_EQ(r.status, 0) << r.out;
    // The description lies one directory deeper, so finding the program directly in tmp_ shows
    // that -o is resolved against the working directory and not against the source.
    EXPECT_TRUE(isProgram(tmp_ / "other prog"));
}

TEST_F(Vnlc, CompileOnlyTranslateOnlyAndVerbose) {
    fs::path src = write("app.vnl", kSmallApp);
    Result r = run({VNLC_EXE, "-c", src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(tmp_ / "app.o"));
    // With -c the work ends at app.o; a program app beside it would mean that the link step had
    // run as well.
    EXPECT_FALSE(fs::exists(tmp_ / "app"));

    // This output is needed twice: its text is searched just below, and prepared.c is the input of
    // the overwrite check further down.
    r = run({VNLC_EXE, "-E", "-o", (tmp_ / "prepared.c").string(), src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = vnl::test::readfile(tmp_ / "prepared.c");
    EXPECT_NE(text.find("int main (void)"), std::string::npos);
    EXPECT_NE(text.find("VnlRecord_video video;"), std::string::npos);

    // Given without its extension, as for vnl; never written over itself.
    r = run({VNLC_EXE, "-o", "plain", "app"}, tmp_);
    // The argument was "app" while only app.vnl and app.o exist in tmp_, so success means that the
    // extension was supplied.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(tmp_ / "plain"));
    // With -E the default output is the input name with the extension .c. For app.vnl that is
    // app.c, but for prepared.c it is prepared.c itself, so vnlc has to stop before it writes.
    r = run({VNLC_EXE, "-E", "prepared.c"}, tmp_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("refusing to overwrite"), std::string::npos) << r.out;

    // The generated C itself compiles as a check, output discarded.
    r = run({VNLC_EXE, "-v", "-c", src.string(), "-o", "/dev/null"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The description given is app.vnl, but vnl's command is recognised by program.vnl, the name
    // that appears in it.
    EXPECT_NE(r.out.find("program.vnl"), std::string::npos) << "vnl's command is shown:\n" << r.out;
    EXPECT_NE(r.out.find(" -c "), std::string::npos) << "the compiler's command is shown:\n" << r.out;
}

// vnl's messages come out in the compiler's format on standard error, at
// the line and column of the offending token, without the banner.
TEST_F(Vnlc, ErrorsOfVnlInTheCompilersFormat) {
    struct Case {
        const char *name;
        const char *source;
        // The complete output, compared for equality: a banner, an extra note or a caret one
        // column off fails the case.
        const char *expected;
        // Also decides whether app.o must exist: 0 for a mere warning, which still yields the
        // object file, and 1 for an error, which does not.
        int status;
    };
    for (
        Case c : {
            // The caret line repeats the indentation of the quoted line. In "p { 42 }" four
            // characters precede 42, hence four blanks; in the goto case the tab is kept and five
            // blanks stand for "goto ".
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
            // Type errors stand at the value of the wrong type, not at the
            // token read after it.
            Case{"text where a number belongs", "int 2 n\nstr 9 s\nfiles\nprocedures\np {\n  n = s\n}\n",
                 "app.vnl:6: error: Number expected\n  n = s\n      ^\n", 1},
            Case{"text inside a sum", "int 2 n\nstr 9 s\nfiles\nprocedures\np {\n  if n == 2 * s { }\n}\n",
                 "app.vnl:6: error: Number expected\n  if n == 2 * s { }\n              ^\n", 1},
            Case{"number where a text belongs", "int 2 n\nfiles\nprocedures\np {\n  n = atoi (1 + 2)\n}\n",
                 "app.vnl:5: error: Text expected\n  n = atoi (1 + 2)\n           ^\n", 1},
            Case{"copy longer than its target",
                 "str 3 s\nfiles\nprocedures\np {\n  strcpy s \"toolong\"\n}\n",
                 "app.vnl:5: error: Length 7 exceeds the size 3 of 's'\n  strcpy s \"toolong\"\n         ^\n",
                 1},
            Case{
                "written length longer than the target",
                "str 3 s\nfiles\nprocedures\np {\n  strcpy s \"ab\" 9\n}\n",
                "app.vnl:5: error: Length 9 exceeds the size 3 of 's'\n  strcpy s \"ab\" 9\n                ^\n",
                1},
            Case{"printed length longer than the text",
                 "files\nprocedures\np {\n  printstr 1 1 \"abc\" 5\n}\n",
                 "app.vnl:4: error: Length 5 exceeds the length 3 of the string constant\n"
                 "  printstr 1 1 \"abc\" 5\n                     ^\n",
                 1},
            Case{"undeclared name in an expression",
                 "int 2 count\nfiles\nprocedures\np {\n  count = cuont + 1\n}\n",
                 "app.vnl:5: error: Expression expected\n  count = cuont + 1\n          ^\n"
                 "app.vnl:5: note: 'cuont' is not declared; did you mean 'count'?\n",
                 1},
            Case{"undeclared name where a file belongs",
                 "files\nvideo { int 2 n }\nprocedures\np {\n  read vidoe\n}\n",
                 "app.vnl:5: error: File name expected\n  read vidoe\n       ^\n"
                 "app.vnl:5: note: 'vidoe' is not declared; did you mean 'video'?\n",
                 1},
            Case{"undeclared name where a variable belongs",
                 "int 2 count\nfiles\nprocedures\np {\n  edit cuont return\n}\n",
                 "app.vnl:5: error: Variable name expected\n  edit cuont return\n       ^\n"
                 "app.vnl:5: note: 'cuont' is not declared; did you mean 'count'?\n",
                 1},
            Case{
                "undeclared name where a procedure belongs",
                "files\nc { int 2 n }\nr { int 2 k } on { c }\nprocedures\nshowrow { }\np {\n"
                "  scroll r c 1 showrwo 0 1 1 10 10\n}\n",
                "app.vnl:7: error: Procedure name expected\n  scroll r c 1 showrwo 0 1 1 10 10\n               ^\n"
                "app.vnl:7: note: 'showrwo' is not declared; did you mean 'showrow'?\n",
                1},
            // A missing '}' is shown at the '{' it leaves open.
            Case{"source ends inside a block",
                 "files\nprocedures\np {\n  if 1 {\n    printstr 1 1 \"x\"\n  }\n",
                 "app.vnl:7: error: Statement expected\n"
                 "app.vnl:3: note: the source ends before the '}' of this '{'\np {\n  ^\n",
                 1},
            Case{
                "next procedure inside a block",
                "files\nprocedures\np {\n  if 1 {\n    printstr 1 1 \"x\"\n}\nq \"M!Q\" { }\n",
                "app.vnl:7: error: Statement expected\nq \"M!Q\" { }\n^\n"
                "app.vnl:3: note: 'q' on line 7 looks like the next procedure, but this '{' is not closed yet\n"
                "p {\n  ^\n",
                1},
            Case{
                "next procedure with locals inside a block", "files\nprocedures\np {\nq int 2 n { }\n",
                "app.vnl:4: error: Statement expected\nq int 2 n { }\n^\n"
                "app.vnl:3: note: 'q' on line 4 looks like the next procedure, but this '{' is not closed yet\n"
                "p {\n  ^\n",
                1},
            // A duplicate menu path names both procedures at their paths.
            Case{"same menu path twice", "files\nprocedures\na \"M!X\" { }\nb \"M!X\" { }\n",
                 "app.vnl:3: error: Duplicate menu option 'a'\na \"M!X\" { }\n  ^\n"
                 "app.vnl:4: note: procedure 'b' on line 4 has the same menu path\nb \"M!X\" { }\n  ^\n",
                 1},
            Case{"menu path that a later one extends", "files\nprocedures\na \"M!X\" { }\nb \"M!X!Y\" { }\n",
                 "app.vnl:3: error: Duplicate menu option 'a'\na \"M!X\" { }\n  ^\n"
                 "app.vnl:4: note: procedure 'b' on line 4 has the menu path \"M!X!Y\", which makes 'X' a "
                 "submenu\nb \"M!X!Y\" { }\n  ^\n",
                 1},
            Case{"warning", "int 3 n\nfiles\nv { }\nprocedures\np {\n  read v n\n}\n",
                 "app.vnl:6: warning: Variable 'n' is not of type PTR\n"
                 "  read v n\n         ^\n",
                 0},
        }) {
        SCOPED_TRACE(c.name);
        fs::path dir = tmp_ / "vnlc";
        // An app.o left by another case would falsify the check at the end of the loop, so each
        // case starts without the directory; write creates it again. On the first round there is
        // nothing to remove, which is no error for remove_all.
        fs::remove_all(dir);
        write("vnlc/app.vnl", c.source);
        // Run inside the directory with a bare file name, so that messages begin with "app.vnl:"
        // and the expected texts need not contain the scratch path.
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
    // A decoy: if vnlc opened the name exactly as typed, it would read this text and fail to
    // translate it.
    write("my.project/app", "not a description");
    // The argument has points in "./" and in "my.project" but none in its last component, so .vnl
    // must still be added. Searching the whole path for a point would miss that.
    Result r = run({VNLC_EXE, "-c", "./my.project/app", "-o", "/dev/null"}, tmp_);
    EXPECT_EQ(r.status, 0) << r.out;
    // A successful build is silent, so the equality also rules out stray compiler warnings.
    EXPECT_EQ(r.out, "") << "no banner without -v";
    r = run({VNLC_EXE, "-v", "-c", "./my.project/app", "-o", "/dev/null"}, tmp_);
    EXPECT_NE(r.out.find("Varnel"), std::string::npos) << r.out;
}

TEST_F(Vnlc, CompilerErrorOnGeneratedTextIsReportedAsOurFault) {
    // A .c input is not translated but goes on to the compiler as if vnl had generated it, which
    // is why the message may speak of vnl's fault although this text is written by hand. The
    // undeclared call is on the fourth line, hence the search for broken.c:4.
    fs::path bad = write("broken.c", "#include\t<io.h>\nmain (void)\n{\n\tundeclared_call ();\n}");
    Result r = run({VNLC_EXE, "-c", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("broken.c:4"), std::string::npos) << "diagnostics name the generated file's lines:\n"
                                                           << r.out;
    EXPECT_NE(r.out.find("fault of vnl"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(tmp_ / "broken.o"));
}

// Without a C compiler vnlc says so, before it translates anything; -E
// needs none.
TEST_F(Vnlc, MissingCompilerIsNamedAsSuch) {
    fs::path src = write("app.vnl", kSmallApp);
    fs::path empty = tmp_ / "no compilers here";
    fs::create_directories(empty);
    struct Case {
        const char *name;
        // Arguments for the env command, placed before vnlc: NAME=VALUE sets a variable and -u
        // removes one. The second case must unset CC, since a value inherited from the tester's
        // environment would be used before the search for gcc and cc.
        std::vector<std::string> env;
        const char *says;
    };
    for (const Case &c : {
             Case{"CC names no program",
                  {"CC=no-such-cc"},
                  "vnlc: the C compiler 'no-such-cc' that CC names is not found\n"},
             Case{"neither gcc nor cc on PATH",
                  {"-u", "CC", "PATH=" + empty.string()},
                  "vnlc: no C compiler found (looked for gcc, cc; set CC)\n"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        // In the second case env looks up this command with PATH already replaced, so VNLC_EXE has
        // to be a path with a slash, not a bare name.
        argv.insert(argv.end(), {VNLC_EXE, "-c", src.string()});
        Result r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.says);
        EXPECT_FALSE(fs::exists(tmp_ / "app.o"));
        argv.back() = src.string();
        // The option is the last argument but one. For {env, CC=no-such-cc, vnlc, -c, source} the
        // size is 5, so index 3 changes from -c to -E and the environment settings stay the same.
        argv[argv.size() - 2] = "-E";
        r = run(argv);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(tmp_ / "app.c"));
        // Otherwise the next case would find this app.c and pass without having written its own.
        fs::remove(tmp_ / "app.c");
    }
}

// A build that fails removes what an earlier build left under the output
// name, so the old program is not taken for the new one; the input, a
// directory and /dev/null are left alone.
TEST_F(Vnlc, FailedBuildLeavesNoStaleOutput) {
    fs::path good = write("good.vnl", kSmallApp);
    fs::path bad = write("bad.vnl", "files\nprocedures\np { 42 }\n");
    fs::path badc = write("bad.c", "#include\t<io.h>\nmain (void)\n{\n\tundeclared_call ();\n}");
    // One build that succeeds, then one under the same output name that fails.
    struct Case {
        const char *name;
        // Arguments without the program name, which the loop puts in front. Both lists must lead
        // to the same output file, whether through -o or by the default name.
        std::vector<std::string> first, then;
        fs::path output;
    };
    const std::string x = (tmp_ / "x").string(), xo = (tmp_ / "x.o").string(), xc = (tmp_ / "x.c").string();
    // In the last case the first build puts a good program at "bad" through -o, and the second,
    // given only bad.vnl, arrives at that name by itself. So the removal is also checked for an
    // output name that was derived and not written out.
    for (const Case &c : {
             Case{"vnl refuses the description", {"-o", x, good.string()}, {"-o", x, bad.string()}, x},
             Case{"the compiler refuses the C text",
                  {"-c", "-o", xo, good.string()},
                  {"-c", "-o", xo, badc.string()},
                  xo},
             Case{"translation only", {"-E", "-o", xc, good.string()}, {"-E", "-o", xc, bad.string()}, xc},
             Case{"the default name beside the description",
                  {"-o", (tmp_ / "bad").string(), good.string()},
                  {bad.string()},
                  tmp_ / "bad"},
         }) {
        SCOPED_TRACE(c.name);
        // The list holds pointers to avoid copying the vectors, and comparing the address below
        // tells the build that must succeed from the one that must fail.
        for (const std::vector<std::string> *args : {&c.first, &c.then}) {
            std::vector<std::string> argv = {VNLC_EXE};
            argv.insert(argv.end(), args->begin(), args->end());
            Result r = run(argv);
            if (args == &c.first) {
                ASSERT_EQ(r.status, 0) << r.out;
                // Without a file here, its absence after the second build would prove nothing.
                ASSERT_TRUE(fs::exists(c.output));
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(fs::exists(c.output)) << r.out;
            EXPECT_NE(r.out.find("vnlc: removed " + c.output.string()), std::string::npos) << r.out;
        }
    }
    fs::create_directories(tmp_ / "dir");
    // The description is faulty, so the cleanup after a failed build applies, but its target is a
    // directory and must survive.
    Result r = run({VNLC_EXE, "-o", (tmp_ / "dir").string(), bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(tmp_ / "dir"));
    // Input and output are the same file: treating it as stale output would delete the user's
    // source.
    r = run({VNLC_EXE, "-E", "-o", badc.string(), badc.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(badc)) << "the input is never removed";
    // A mistyped input name builds nothing and removes nothing.
    ASSERT_EQ(run({VNLC_EXE, "-o", x, good.string()}).status, 0);
    // The name has three o's and no such file exists. Unlike a description that vnl refuses, a
    // missing input must leave the program x, built just before, in place.
    r = run({VNLC_EXE, "-o", x, (tmp_ / "goood.vnl").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(x)) << r.out;
}

// Installed under a prefix, vnlc and the CMake package work from there.
TEST_F(Vnlc, WorksFromAnInstalledTree) {
    // The blank checks that the installed tools and the CMake package also cope with such a
    // prefix.
    fs::path prefix = tmp_ / "installed prefix";
    // Installs from the existing build tree, which must therefore be complete before this test
    // runs.
    Result inst = run({"cmake", "--install", VNL_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(inst.status, 0) << inst.out;
    for (const char *f : {"bin/vnl", "bin/vnlc", "include/vnl/video.h", "include/vnl/files.h",
                          "include/vnl/io.h", "lib/libvnlrt.a", "lib/cmake/vnl/vnlConfig.cmake"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;

    fs::path src = write("user/app.vnl", kSmallApp);
    // -v is essential here: a successful build prints nothing without it, and the search for the
    // source directory below would then pass on empty output.
    Result r = run({(prefix / "bin/vnlc").string(), "-v", src.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(isProgram(tmp_ / "user/app"));
    // Meaningful only while the scratch directory is outside the source tree, since the printed
    // commands can contain paths below tmp_.
    EXPECT_EQ(r.out.find(VNL_SOURCE_DIR), std::string::npos) << "nothing from the source tree is used:\n"
                                                             << r.out;

    write("proj/app.vnl", kSmallApp);
    write("proj/CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.25)\nproject(user C)\nfind_package(vnl REQUIRED)\n"
          "vnl_add_program(shop app.vnl)\n");
    // CMAKE_PREFIX_PATH leads find_package to lib/cmake/vnl under the prefix, and because the
    // package is REQUIRED, configuring fails if it is not found there. The std::string around the
    // last option is needed because two string literals cannot be joined with +.
    Result conf =
        run({"cmake", "-S", (tmp_ / "proj").string(), "-B", (tmp_ / "proj/build").string(),
             "-DCMAKE_PREFIX_PATH=" + prefix.string(), std::string("-DCMAKE_BUILD_TYPE=") + VNL_BUILD_TYPE});
    ASSERT_EQ(conf.status, 0) << conf.out;
    Result build = run({"cmake", "--build", (tmp_ / "proj/build").string()});
    ASSERT_EQ(build.status, 0) << build.out;
    // The program is named after the first argument of vnl_add_program, so app.vnl becomes shop,
    // at the top of the build directory.
    EXPECT_TRUE(isProgram(tmp_ / "proj/build/shop"));
}

}  // namespace
