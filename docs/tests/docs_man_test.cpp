// The manual pages render with man, are installed under share/man, and
// vnlc's own --help and --version agree with its page.
#include "docs_text.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
using vnl::test::readtext;

namespace {

const fs::path kMan = fs::path(VNL_SOURCE_DIR) / "docs" / "man";

std::vector<fs::path> pages() {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(kMan))
        if (e.path().extension() == ".1") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ManPages, RenderWithManAndWithoutGroffWarnings) {
    std::vector<fs::path> all = pages();
    ASSERT_GE(all.size(), 2u);
    for (const fs::path &page : all) {
        std::string name = page.stem().string();
        CommandResult shown = runCommand({"man", "-l", "-P", "cat", page.string()});
        ASSERT_EQ(shown.status, 0) << page << "\n" << shown.out;
        for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"})
            EXPECT_NE(shown.out.find(section), std::string::npos) << page << " lacks " << section;
        EXPECT_NE(shown.out.find(name + " - "), std::string::npos) << page << ": no NAME line";
        CommandResult checked = runCommand({"groff", "-man", "-ww", "-z", page.string()});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.out, "") << page << ": groff warns";
    }
}

TEST(ManPages, InstalledUnderShareMan) {
    vnl::test::TempDir scratch("vnl-man");
    const fs::path prefix = scratch.path();
    CommandResult installed = runCommand({"cmake", "--install", VNL_BUILD_DIR, "--prefix", prefix.string()});
    EXPECT_EQ(installed.status, 0) << installed.out;
    for (const fs::path &page : pages()) {
        fs::path there = prefix / "share" / "man" / "man1" / page.filename();
        ASSERT_TRUE(fs::exists(there)) << there;
        EXPECT_EQ(readtext(there), readtext(page));
        CommandResult shown = runCommand({"man", "-l", "-P", "cat", there.string()});
        EXPECT_EQ(shown.status, 0);
    }
}

TEST(Vnlc, VersionAndHelpAgreeWithItsPage) {
    CommandResult version = runCommand({VNLC_EXE, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vnlc ", 0), 0u) << version.out;
    std::string number = version.out.substr(5, version.out.find('\n') - 5);
    EXPECT_NE(readtext(kMan / "vnlc.1").find("vnl " + number), std::string::npos)
        << "vnlc.1 does not carry version " << number;

    CommandResult help = runCommand({VNLC_EXE, "--help"});
    EXPECT_EQ(help.status, 0);
    std::string page = readtext(kMan / "vnlc.1");
    for (const char *option : {"-o", "-c", "-E", "-v", "--help", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << "--help lacks " << option;
        std::string roff = std::string(option);
        for (size_t at = 0; (at = roff.find('-', at)) != std::string::npos; at += 2)
            roff.replace(at, 1, "\\-");
        EXPECT_NE(page.find(roff), std::string::npos) << "vnlc.1 lacks " << option;
    }
}

}  // namespace
