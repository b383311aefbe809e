// Every description of the tutorial is built with vnlc and run in a real
// terminal, driven by the script in the comment that follows it:
//
//   <!-- run NAME            the description is built as NAME.vnl
//   type TEXT                types TEXT
//   keys NAME ...            sends tmux key names (Enter, Escape, Up, ...)
//   expect TEXT              waits until TEXT is on the screen
//   -->
//
// The tutorial is the single source of its descriptions.
#include "docs_text.h"
#include "run_command.h"
#include "temp_dir.h"
#include "tmux_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vnl::docs;

namespace {

struct Step {
    std::string name;
    std::string description;
    std::vector<std::string> script;
};

void PrintTo(const Step &step, std::ostream *os) {
    *os << step.name;
}

std::vector<Step> steps() {
    std::vector<Step> found;
    for (const Fence &f : fences(vnl::test::readtext(fs::path(VNL_SOURCE_DIR) / "docs" / "tutorial.md"))) {
        if (f.lang != "vnl") continue;
        std::istringstream lines(f.after);
        std::string line;
        Step step;
        step.description = f.text;
        while (std::getline(lines, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t") + 1);
            if (line.empty()) continue;
            if (line.rfind("run ", 0) == 0)
                step.name = line.substr(4);
            else
                step.script.push_back(line);
        }
        bool named = !step.name.empty();
        if (!named) step.name = "unnamed" + std::to_string(found.size() + 1);
        found.push_back(step);
        if (!named) found.back().script.clear();
    }
    return found;
}

TEST(Tutorial, EveryDescriptionIsRunByItsScript) {
    std::vector<Step> all = steps();
    ASSERT_GE(all.size(), 3u) << "no ```vnl blocks found in docs/tutorial.md";
    for (const Step &step : all)
        EXPECT_FALSE(step.name.rfind("unnamed", 0) == 0 || step.script.empty())
            << "a ```vnl block of the tutorial has no <!-- run NAME ... --> "
               "script:\n"
            << step.description.substr(0, 200);
}

class TutorialStep : public ::testing::TestWithParam<Step> {};

TEST_P(TutorialStep, BuildsWithoutWarningsAndRuns) {
    const Step &step = GetParam();
    vnl::test::TempDir dir("vnl-tutorial");
    std::ofstream(dir.path() / (step.name + ".vnl")) << step.description;
    CommandResult built = runCommand({VNLC_EXE, step.name + ".vnl"}, dir.path().string());
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_EQ(built.out.find("Warning"), std::string::npos) << built.out;

    vnl::test::TmuxOptions options;
    options.workdir = dir.path().string();
    vnl::test::TmuxSession session("./" + step.name, options);
    for (const std::string &line : step.script) {
        size_t space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "type") {
            session.type(arg);
        } else if (verb == "keys") {
            std::istringstream words(arg);
            for (std::string w; words >> w;) {
                session.keys({w});
                // A key typed right after ESC would make an Alt sequence of it.
                if (w == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        } else if (verb == "expect") {
            ASSERT_TRUE(session.waitFor(arg)) << "'" << arg << "' never shown; the screen:\n"
                                              << [&] {
                                                     std::string s;
                                                     for (auto &r : session.screen()) s += r + "\n";
                                                     return s;
                                                 }();
        } else {
            FAIL() << "unknown script line: " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Docs, TutorialStep, ::testing::ValuesIn(steps()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
