// A changed description against an old data directory: the rebuilt program
// refuses the directory and leaves it as it was; after vnldata migrate it
// runs on the result and shows the carried-over records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "read_file.h"
#include "run_command.h"
#include "temp_dir.h"
#include "tmux_session.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> snapshot(const fs::path &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = vnl::test::readfile(e.path());
    return out;
}

class ChangedDescription : public ::testing::Test {
  protected:
    const vnl::test::TempDir dir_{"e2e_vnldata"};
    const fs::path &tmp_ = dir_.path();

    // A rental directory holding two videos, written by vnldata import.
    void importvideos(const fs::path &dir) {
        const fs::path in = tmp_ / "in";
        fs::create_directories(in);
        std::ofstream(in / "video.csv") << "title,category,copies,instock,charge,released\r\n"
                                           "\"Alien\",\"Horror\",3,2,2.50,\"12.05.79\"\r\n"
                                           "\"Brazil\",\"Comedy\",1,1,1.75,\"20.02.85\"\r\n";
        CommandResult imported =
            runCommand({VNLDATA_EXE, "import", RENTAL_VNL, dir.string(), "--from", in.string()});
        ASSERT_EQ(imported.status, 0) << imported.out;
    }
};

TEST_F(ChangedDescription, ProgramRefusesOldDirectoryUntilMigrated) {
    // The rental description with the category widened to 30 characters.
    const std::string original = vnl::test::readfile(RENTAL_VNL);
    std::string changed = original;
    const size_t at = changed.find("str 20 category");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 15, "str 30 category");
    std::ofstream(tmp_ / "changed.vnl") << changed;
    CommandResult built =
        runCommand({VNLC_EXE, (tmp_ / "changed.vnl").string(), "-o", (tmp_ / "changed").string()});
    ASSERT_EQ(built.status, 0) << built.out;

    // A directory written with the original layout.
    const fs::path dir = tmp_ / "data";
    ASSERT_NO_FATAL_FAILURE(importvideos(dir));
    const auto before = snapshot(dir);

    {
        // Started on a terminal, as a person would.
        vnl::test::TmuxOptions opt;
        opt.workdir = dir.string();
        vnl::test::TmuxSession s("'" + (tmp_ / "changed").string() + "'; echo \"status=$?\"", opt);
        EXPECT_TRUE(s.waitFor("status=1")) << s.row(0) << "\n" << s.row(1) << "\n" << s.row(2);
        const std::string screen = s.row(0) + s.row(1) + s.row(2);
        EXPECT_NE(screen.find("another layout of file"), std::string::npos) << screen;
        EXPECT_NE(screen.find("'video' (changed)"), std::string::npos) << screen;
        // The directory keeps the description it was built with: the
        // command needs only the new one.
        EXPECT_NE(screen.find("vnldata migrate changed.vnl ."), std::string::npos) << screen;
    }
    EXPECT_EQ(snapshot(dir), before) << "the refused directory is byte for byte as it was";

    // A program built from C text compiled by hand carries no fingerprint
    // and runs unguarded.
    CommandResult translated = runCommand({VNL_EXE, "changed.vnl"}, tmp_.string());
    ASSERT_EQ(translated.status, 0) << translated.out;
    CommandResult plain =
        runCommand({VNLC_EXE, (tmp_ / "changed.c").string(), "-o", (tmp_ / "plain").string()});
    ASSERT_EQ(plain.status, 0) << plain.out;
    {
        const fs::path copy = tmp_ / "copy";
        fs::copy(dir, copy);
        vnl::test::TmuxOptions opt;
        opt.workdir = copy.string();
        vnl::test::TmuxSession s("'" + (tmp_ / "plain").string() + "'", opt);
        EXPECT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    }

    // The command the program named, run where it was started.
    CommandResult migrated =
        runCommand({VNLDATA_EXE, "migrate", (tmp_ / "changed.vnl").string(), "."}, dir.string());
    ASSERT_EQ(migrated.status, 0) << migrated.out;

    vnl::test::TmuxOptions opt;
    opt.workdir = dir.string();
    vnl::test::TmuxSession s("'" + (tmp_ / "changed").string() + "'", opt);
    ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    s.type("V");
    s.type("D");
    ASSERT_TRUE(s.waitForAt(10, 5, "Title"));
    s.type("Brazil");
    s.keys({"Enter"});
    EXPECT_TRUE(s.waitForAt(30, 6, "Comedy")) << s.row(6);
    EXPECT_TRUE(s.waitForAt(30, 10, "20.02.85")) << s.row(10);
}

// A directory without a layout file (written by a program compiled by hand,
// or by an earlier version) meets a program of a changed description: the
// walk refuses it, nothing is written (no layout file either, which would
// lock the right program out), and the message says what may be the
// matter. The program of the right description then starts and records
// its layout.
TEST_F(ChangedDescription, AnUnrecordedDirectoryIsNeverClaimedByTheWrongProgram) {
    const std::string original = vnl::test::readfile(RENTAL_VNL);
    std::string changed = original;
    const size_t at = changed.find("str 20 category");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 15, "str 30 category");
    std::ofstream(tmp_ / "changed.vnl") << changed;
    std::ofstream(tmp_ / "rental.vnl") << original;
    for (const char *name : {"changed", "rental"}) {
        CommandResult built = runCommand(
            {VNLC_EXE, (tmp_ / (std::string(name) + ".vnl")).string(), "-o", (tmp_ / name).string()});
        ASSERT_EQ(built.status, 0) << built.out;
    }
    const fs::path dir = tmp_ / "data";
    ASSERT_NO_FATAL_FAILURE(importvideos(dir));
    fs::remove(dir / "layout.txt");
    fs::remove(dir / "description.vnl");
    const auto before = snapshot(dir);
    {
        vnl::test::TmuxOptions opt;
        opt.workdir = dir.string();
        vnl::test::TmuxSession s("'" + (tmp_ / "changed").string() + "'; echo \"status=$?\"", opt);
        ASSERT_TRUE(s.waitFor("status=1")) << s.row(0) << "\n" << s.row(1) << "\n" << s.row(2);
        std::string screen;
        for (int y = 0; y < 8; ++y) screen += s.row(y) + "\n";
        EXPECT_NE(screen.find("Damaged data file video.dat"), std::string::npos) << screen;
        EXPECT_NE(screen.find("may have been written by another"), std::string::npos) << screen;
        EXPECT_NE(screen.find("vnldata check changed.vnl ."), std::string::npos) << screen;
        // Every line is broken at a space before the margin: the terminal
        // never has to cut a word ("video.\ndat").
        for (int y = 0; y < 8; ++y) EXPECT_EQ(s.row(y).substr(79), " ") << "row " << y << ":\n" << screen;
    }
    EXPECT_EQ(snapshot(dir), before) << "the refused directory is byte for byte as it was";

    vnl::test::TmuxOptions opt;
    opt.workdir = dir.string();
    vnl::test::TmuxSession s("'" + (tmp_ / "rental").string() + "'", opt);
    ASSERT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
    EXPECT_EQ(vnl::test::readfile(dir / "description.vnl"), original);
    EXPECT_NE(vnl::test::readfile(dir / "layout.txt").find("vnl data layout 1"), std::string::npos);
}

// A layout file that is no regular file is refused, not skipped.
TEST_F(ChangedDescription, ALayoutFileThatIsNoRegularFileIsRefused) {
    std::ofstream(tmp_ / "rental.vnl") << vnl::test::readfile(RENTAL_VNL);
    CommandResult built =
        runCommand({VNLC_EXE, (tmp_ / "rental.vnl").string(), "-o", (tmp_ / "rental").string()});
    ASSERT_EQ(built.status, 0) << built.out;
    const fs::path dir = tmp_ / "data";
    ASSERT_NO_FATAL_FAILURE(importvideos(dir));
    fs::remove(dir / "layout.txt");
    fs::create_directory(dir / "layout.txt");
    vnl::test::TmuxOptions opt;
    opt.workdir = dir.string();
    vnl::test::TmuxSession s("'" + (tmp_ / "rental").string() + "'; echo \"status=$?\"", opt);
    ASSERT_TRUE(s.waitFor("status=1")) << s.row(0) << "\n" << s.row(1);
    EXPECT_NE((s.row(0) + s.row(1)).find("layout.txt"), std::string::npos) << s.row(0) << s.row(1);
    EXPECT_TRUE(fs::is_directory(dir / "layout.txt"));
}

// A program built from its description walks its data files at start and
// refuses damage the cheaper checks cannot see, writing nothing; the same
// program compiled from hand-translated C carries no layout and starts.
class StartWalk : public ChangedDescription {};

TEST_F(StartWalk, BuiltProgramRefusesHiddenDamageAHandCompiledOneStarts) {
    std::ofstream(tmp_ / "rental.vnl") << vnl::test::readfile(RENTAL_VNL);
    CommandResult built =
        runCommand({VNLC_EXE, (tmp_ / "rental.vnl").string(), "-o", (tmp_ / "walked").string()});
    ASSERT_EQ(built.status, 0) << built.out;
    CommandResult translated = runCommand({VNL_EXE, "rental.vnl"}, tmp_.string());
    ASSERT_EQ(translated.status, 0) << translated.out;
    CommandResult plain =
        runCommand({VNLC_EXE, (tmp_ / "rental.c").string(), "-o", (tmp_ / "plain").string()});
    ASSERT_EQ(plain.status, 0) << plain.out;

    const fs::path dir = tmp_ / "data";
    ASSERT_NO_FATAL_FAILURE(importvideos(dir));
    // A copy of the first video appended: a whole record, in no chain and
    // no free list, that no header names.
    const std::string videos = vnl::test::readfile(dir / "video.dat");
    ASSERT_EQ(videos.size() % 2, 0u);
    std::ofstream(dir / "video.dat", std::ios::binary | std::ios::app) << videos.substr(0, videos.size() / 2);
    const fs::path copy = tmp_ / "copy";
    fs::copy(dir, copy);
    const auto before = snapshot(dir);

    {
        vnl::test::TmuxOptions opt;
        opt.workdir = dir.string();
        vnl::test::TmuxSession s("'" + (tmp_ / "walked").string() + "'; echo \"status=$?\"", opt);
        EXPECT_TRUE(s.waitFor("status=1")) << s.row(0) << "\n" << s.row(1) << "\n" << s.row(2);
        const std::string screen = s.row(0) + s.row(1) + s.row(2);
        EXPECT_NE(screen.find("Damaged data file video.dat: 1 record is neither in the chain nor free"),
                  std::string::npos)
            << screen;
    }
    EXPECT_EQ(snapshot(dir), before) << "the refused directory is byte for byte as it was";

    vnl::test::TmuxOptions opt;
    opt.workdir = copy.string();
    vnl::test::TmuxSession s("'" + (tmp_ / "plain").string() + "'", opt);
    EXPECT_TRUE(s.waitForAt(12, 6, "Videos")) << s.row(6);
}

}  // namespace
