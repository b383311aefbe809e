// The manual pages render with man, are installed under share/man, and
// vnlc's own --help and --version agree with its page.
#include "docs_text.h"
#include "run_command.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fs = std::filesystem;
using vnl::test::readtext;

namespace {

const fs::path kMan = fs::path(VNL_SOURCE_DIR) / "docs" / "man";

// Gives the section 1 pages directly in docs/man. The order of a directory listing is unspecified,
// so sorting keeps the order of checks and failure output the same from run to run.
std::vector<fs::path> pages() {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(kMan))
        if (e.path().extension() == ".1") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ManPages, RenderWithManAndWithoutGroffWarnings) {
    std::vector<fs::path> all = pages();
    // Without this floor, an empty listing would let the loop below pass having checked nothing.
    ASSERT_GE(all.size(), 2u);
    for (const fs::path &page : all) {
        std::string name = page.stem().string();
        // -l makes man read the given path instead of searching for an installed page of that
        // name, and cat as the pager keeps it from waiting for a key.
        CommandResult shown = runCommand({"man", "-l", "-P", "cat", page.string()});
        ASSERT_EQ(shown.status, 0) << page << "\n" << shown.out;
        for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"})
            EXPECT_NE(shown.out.find(section), std::string::npos) << page << " lacks " << section;
        EXPECT_NE(shown.out.find(name + " - "), std::string::npos) << page << ": no NAME line";
        // -ww turns on all of groff's warnings and -z drops the formatted page, so text left in
        // the output is a diagnostic. A warning alone need not change the exit status, hence both
        // checks.
        CommandResult checked = runCommand({"groff", "-man", "-ww", "-z", page.string()});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.out, "") << page << ": groff warns";
    }
}

TEST(ManPages, InstalledUnderShareMan) {
    vnl::test::TempDir scratch("vnl-man");
    const fs::path prefix = scratch.path();
    // --prefix overrides the configured install prefix, which keeps the install inside the scratch
    // directory. The tree at VNL_BUILD_DIR must already be built.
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

// Each tool answers --version and --help on standard output with status 0,
// and its page carries the same version and options.
TEST(Tools, VersionAndHelpAgreeWithTheirPages) {
    struct Tool {
        const char *exe;
        const char *name;
        std::vector<const char *> options;
    };
    for (const Tool &t : {
             Tool{VNL_EXE, "vnl", {"--help", "--version"}},
             Tool{VNLC_EXE, "vnlc", {"-o", "-c", "-E", "-v", "--help", "--version"}},
             Tool{VNLDATA_EXE, "vnldata", {"--help", "--version"}},
         }) {
        SCOPED_TRACE(t.name);
        std::string page = readtext(kMan / (std::string(t.name) + ".1"));
        // Standard output only: standard error goes nowhere.
        auto stdoutof = [&](const char *option) {
            // The arguments after the script become $0 and $1, so the path and the option need no
            // quoting of their own. exec replaces the shell with the tool, whose exit status is
            // then the one reported.
            return runCommand({"sh", "-c", "exec \"$0\" \"$1\" 2>/dev/null", t.exe, option});
        };
        CommandResult version = stdoutof("--version");
        EXPECT_EQ(version.status, 0);
        // The line "NAME VERSION" (vnl prints its banner line first).
        std::string number;
        // The space after the name keeps a line starting with "vnlc " from matching the tool vnl.
        // If several lines match, the last one wins; if none does, number stays empty and the
        // check below fails.
        std::istringstream lines(version.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(std::string(t.name) + " ", 0) == 0) number = line.substr(std::strlen(t.name) + 1);
        EXPECT_FALSE(number.empty()) << version.out;
        // The page of each tool must hold the version in double quotes after "vnl", even where the
        // tool is vnlc or vnldata.
        EXPECT_NE(page.find("\"vnl " + number + "\""), std::string::npos)
            << t.name << ".1 does not carry version " << number;

        CommandResult help = stdoutof("--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: " + std::string(t.name)), std::string::npos) << help.out;
        for (const char *option : t.options) {
            EXPECT_NE(help.out.find(option), std::string::npos) << "--help lacks " << option;
            std::string roff = std::string(option);
            // Pages write an option's hyphen as \-, so --help is looked up as \-\-help. Stepping
            // by 2 passes the inserted backslash and its hyphen: the first is replaced at 0, the
            // second found at 2. A smaller step would find the same hyphen again and never end.
            for (size_t dash = 0; (dash = roff.find('-', dash)) != std::string::npos; dash += 2)
                roff.replace(dash, 1, "\\-");
            EXPECT_NE(page.find(roff), std::string::npos) << t.name << ".1 lacks " << option;
        }
    }
}

}  // namespace
