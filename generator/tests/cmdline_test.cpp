// The command line: argument count, file naming, and refusing to write the
// output over the source.
#include "golden.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The smallest description that translates: both section keywords with nothing declared. A row
// that fails here therefore fails because of its arguments or file names, not because of the text.
const std::string kSource = "files procedures";

struct NamingCase {
    std::string name;
    std::vector<std::string> args;
    std::string sourcename;
    int status;
    std::string messages;
    std::string output;  // file expected afterwards ("" = none)
};

// gtest finds this by argument-dependent lookup and prints the row's name in failure reports
// instead of a dump of its bytes.
std::ostream &operator<<(std::ostream &os, const NamingCase &c) {
    return os << c.name;
}

class Naming : public ::testing::TestWithParam<NamingCase> {};

// The banner is expected on usage errors as well as on successes, so it is checked before the
// row's own values.
TEST_P(Naming, ReadsAndWritesTheRightFiles) {
    const NamingCase &c = GetParam();
    golden::Result r = golden::run(kSource, c.args, c.sourcename);
    EXPECT_EQ(r.output.substr(0, strlen(golden::kBanner)), golden::kBanner);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.messages, c.messages);
    // The source is read back after the run, so a run that wrote over its input fails here even if
    // status and messages are right.
    EXPECT_EQ(r.source, kSource);
    if (c.output.empty()) {
        EXPECT_TRUE(r.files.empty());
    } else {
        // This has to be an ASSERT, because begin() of an empty map must not be dereferenced in
        // the next lines.
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files.begin()->first, c.output);
        // The generated text ends with the closing brace of main and no line feed, so the last
        // character shows that the program was written to its end.
        EXPECT_EQ(r.files.begin()->second.back(), '}');
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Naming,
    ::testing::Values(
        NamingCase{"no_argument", {}, "app.vnl", 1, "Usage: vnl filename\n", ""},
        NamingCase{"two_arguments", {"app", "app"}, "app.vnl", 1, "Usage: vnl filename\n", ""},
        NamingCase{"name_without_point_gets_vnl", {"app"}, "app.vnl", 0, "", "app.c"},
        NamingCase{"other_extension", {"app.src"}, "app.src", 0, "", "app.c"},
        NamingCase{"trailing_point", {"app."}, "app.", 0, "", "app.c"},
        NamingCase{"cut_at_first_point", {"app.v1.src"}, "app.v1.src", 0, "", "app.c"},
        NamingCase{"point_in_directory_part", {"./app"}, "app", 0, "", ".c"},
        NamingCase{"cut_inside_directory_part", {"d.x/app"}, "d.x/app", 0, "", "d.c"},
        NamingCase{"missing_source", {"other"}, "app.vnl", 1, "Can't open 'other.vnl'\n", ""},
        NamingCase{"missing_source_with_extension", {"other.x"}, "app.vnl", 1, "Can't open 'other.x'\n", ""},
        // Decision: an output name equal to the source name is refused.
        NamingCase{"output_would_be_the_source",
                   {"app.c"},
                   "app.c",
                   1,
                   "Can't create 'app.c': it is the source file\n",
                   ""}),
    [](const auto &info) { return info.param.name; });

// The two options answer on standard output with status 0 and touch no
// file; a description named like one is given with its extension.
TEST(CommandLine, HelpAndVersionReadNoDescription) {
    struct Case {
        const char *option;
        const char *begins;
    };
    for (const Case &c : {Case{"--help", "Usage: vnl filename\n"}, Case{"-h", "Usage: vnl filename\n"},
                          Case{"--version", "vnl " VNL_VERSION "\n"}}) {
        SCOPED_TRACE(c.option);
        // The source is stored under the name the option would stand for as a plain argument, for
        // example --help.vnl. If vnl took the option for a file name, it would find that file and
        // leave --help.c behind, which the check on files catches.
        golden::Result r = golden::run(kSource, {c.option}, std::string(c.option) + ".vnl");
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // messages begin with the expected text.
        EXPECT_EQ(r.messages.rfind(c.begins, 0), 0u) << r.messages;
        EXPECT_TRUE(r.files.empty());
    }
    golden::Result named = golden::run(kSource, {"--help.vnl"}, "--help.vnl");
    EXPECT_EQ(named.status, 0) << named.messages;
    EXPECT_EQ(named.files.count("--help.c"), 1u);
}

// The names app.vnl and app.c differ here, so comparing names is not enough to detect the clash.
// Opening app.c for writing would follow the link and truncate the source, hence the final check
// on its contents.
TEST(CommandLine, OutputThatIsTheSourceThroughALinkIsRefused) {
    golden::Result r = golden::run(kSource, {"app.vnl"}, "app.vnl", [](const std::string &dir) {
        // The link target is relative and is resolved from the link's own directory, so it reaches
        // the source inside the temporary directory. A failed ASSERT leaves only this lambda, not
        // the test.
        ASSERT_EQ(symlink("app.vnl", (dir + "/app.c").c_str()), 0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "Can't create 'app.c': it is the source file\n");
    EXPECT_EQ(r.source, kSource);
}

TEST(CommandLine, OutputThatCannotBeCreated) {
    golden::Result r = golden::run(kSource, {"app"}, "app.vnl", [](const std::string &dir) {
        // A directory in the output's place makes creation fail even for a privileged user, whom
        // permission bits would not stop.
        ASSERT_EQ(mkdir((dir + "/app.c").c_str(), 0777), 0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "Can't create 'app.c'\n");
}

TEST(CommandLine, ErrorRemovesAnOlderOutputAndWarningsKeepIt) {
    // Passed as the prepare step, this puts an app.c in place before vnl starts, so the checks
    // below can tell a removed or rewritten file from one that was never there.
    auto old = [](const std::string &dir) {
        FILE *f = fopen((dir + "/app.c").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("old", f);
        fclose(f);
    };
    // The PROCEDURES keyword is left out, so translation ends in an error, and the empty file list
    // proves that the older app.c has gone too.
    golden::Result bad = golden::run("files", {"app"}, "app.vnl", old);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.files.empty());

    golden::Result warned =
        golden::run("int 3 n files v { } procedures p { read v n }", {"app"}, "app.vnl", old);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.messages, "Warning 1: Variable 'n' is not of type PTR\n");
    ASSERT_EQ(warned.files.count("app.c"), 1u);
    // The first nine characters are the word #include and a tab, which shows that the old text was
    // replaced and not merely kept.
    EXPECT_EQ(warned.files["app.c"].substr(0, 9), "#include\t");
}

}  // namespace
