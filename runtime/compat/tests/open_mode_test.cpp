// Files that generated programs create with open() carry no execute bits.
#include "open_mode_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class OpenMode : public ::testing::Test {
  protected:
    void SetUp() override {
        oldmask_ = umask(0);  // the mode as asked, not as the umask leaves it
    }
    void TearDown() override { umask(oldmask_); }
    mode_t modeof(const fs::path &p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    vnl::test::TempDir tmp_{"vnl-open"};
    fs::path dir_ = tmp_.path();
    mode_t oldmask_ = 0;
};

TEST_F(OpenMode, CreatedFilesLoseExecuteAndSpecialBits) {
    const struct {
        int asked;
        mode_t got;
    } cases[] = {
        {0777, 0666},  // what a generated main asks for misc.dat
        {0755, 0644}, {0666, 0666}, {0600, 0600}, {04711, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.asked));
        const fs::path file = dir_ / ("f" + std::to_string(c.asked));
        const int fd = probe_create(file.c_str(), c.asked);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(write(fd, "x", 1), 1);
        close(fd);
        EXPECT_EQ(modeof(file), c.got);
    }
}

TEST_F(OpenMode, OtherOpensAreUnchanged) {
    const fs::path file = dir_ / "misc.dat";
    EXPECT_EQ(probe_open(file.c_str()), -1);  // missing, and not created
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(file));
    const int fd = probe_create(file.c_str(), 0777);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    const int again = probe_open(file.c_str());
    ASSERT_GE(again, 0);
    char buf[4] = {};
    EXPECT_EQ(read(again, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    close(again);
    // An existing file keeps its mode when created again with truncation.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const int truncated = probe_create(file.c_str(), 0777);
    ASSERT_GE(truncated, 0);
    close(truncated);
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(modeof(file), 0640);
}

}  // namespace
