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

TEST_F(Vnlc, ErrorsOfVnlComeOutUnchanged) {
    struct Case {
        const char *name;
        const char *source;
    };
    for (Case c : {Case{"missing procedures", "files\nvideo { str 20 t }\n"},
                   Case{"bad statement", "files\nprocedures\np { 42 }\n"},
                   Case{"unknown parent", "files\nt { int 2 n } on { nowhere }\nprocedures\n"}}) {
        SCOPED_TRACE(c.name);
        fs::path dir = tmp_ / "vnl";
        fs::remove_all(dir);
        fs::path src = write("vnl/app.vnl", c.source);
        Result direct = run({VNL_BUILD_DIR "/generator/vnl", "app.vnl"}, dir);
        ASSERT_EQ(direct.status, 1) << direct.out;
        ASSERT_NE(direct.out.find("Error "), std::string::npos) << direct.out;
        fs::path src2 = write("vnlc/app.vnl", c.source);
        Result via = run({VNLC_EXE, src2.string()});
        EXPECT_EQ(via.status, 1);
        EXPECT_EQ(via.out, direct.out);
        EXPECT_FALSE(fs::exists(tmp_ / "vnlc" / "app"));
    }
    Result missing = run({VNLC_EXE, (tmp_ / "nothing.vnl").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("nothing.vnl"), std::string::npos);
    Result usage = run({VNLC_EXE});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.out.find("Usage: vnlc"), std::string::npos);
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
