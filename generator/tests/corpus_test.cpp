// Replays the fuzz corpus through the translator in process, as the fuzz
// target does: every input ends in a complete program or one error.
#include "read_file.h"
#include "vnl.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns full paths in whatever order readdir gives. A directory that can't be opened yields an
// empty list, which the test turns into a failure.
std::vector<std::string> corpus() {
    std::vector<std::string> names;
    if (DIR *d = opendir(VNL_CORPUS_DIR)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(std::string(VNL_CORPUS_DIR) + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

// Inputs run one after another in this process, so the generator's global state is reset before
// each one and once more after the last. An exception other than GenError is not caught here and
// fails the test.
TEST(FuzzCorpus, EveryInputEndsInAProgramOrOneError) {
    std::vector<std::string> inputs = corpus();
    ASSERT_FALSE(inputs.empty()) << "no corpus in " VNL_CORPUS_DIR;
    FILE *saved = msgfile;
    // The global msgfile is diverted for the whole replay and put back at the end.
    msgfile = fopen("/dev/null", "w");
    for (const std::string &name : inputs) {
        SCOPED_TRACE(name);
        std::string data = vnl::test::readfile(name);
        resetgenerator();
        // The stream reads straight from data's buffer, so data must outlive it; both belong to
        // the same pass of the loop.
        FILE *source = fmemopen(data.data(), data.size(), "r");
        // fmemopen may refuse a size of 0, so an empty input is read from /dev/null instead.
        if (data.empty()) source = fopen("/dev/null", "r");
        ASSERT_NE(source, nullptr);
        FILE *output = tmpfile();
        try {
            translate(source, output);
            fflush(output);
            // The position after writing equals the size. It must be above 0 before the seek to
            // one byte before the end can work.
            long size = ftell(output);
            ASSERT_GT(size, 0);
            fseek(output, -1, SEEK_END);
            EXPECT_EQ(fgetc(output), '}');
        } catch (const GenError &e) {
            EXPECT_FALSE(e.message.empty());
            EXPECT_GE(e.line, 1);
        }
        fclose(source);
        fclose(output);
    }
    resetgenerator();
    fclose(msgfile);
    msgfile = saved;
}

}  // namespace
