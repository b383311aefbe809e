/*
 * Checks that the directory lock shuts out a second taker, within one process and across two, and
 * that it ends on unlock or when its holder dies. Each test works on the directory of a freshly
 * built fixture.
 */
#include "datadir_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class DataDirLock : public ::testing::Test {
  protected:
    vnl::test::TempDir tmp_{"vnl-lock"};
    // Initialised from tmp_, so it must stay declared after it.
    fs::path dir_ = tmp_.path();
};

TEST_F(DataDirLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    int first = vnl_datadir_trylock(dir_.c_str());
    ASSERT_GE(first, 0);
    // Cleared so that EWOULDBLOCK below can only come from the second attempt.
    errno = 0;
    EXPECT_EQ(vnl_datadir_trylock(dir_.c_str()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    vnl_datadir_unlock(first);
    int again = vnl_datadir_trylock(dir_.c_str());
    EXPECT_GE(again, 0);
    vnl_datadir_unlock(again);
    EXPECT_TRUE(fs::is_empty(dir_)) << "the lock must not leave files in the data directory";
}

TEST_F(DataDirLock, LockHeldByAnotherProcessIsSeenAndEndsWithIt) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Taken after the fork, so the parent has no copy of the descriptor that would outlive the
        // child.
        int fd = vnl_datadir_trylock(dir_.c_str());
        char c = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock, which fixes the order of the two attempts.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(vnl_datadir_trylock(dir_.c_str()), -1);
    kill(child, SIGKILL);
    // The kill takes effect asynchronously; once the child is reaped, its descriptors are closed.
    waitpid(child, nullptr, 0);
    int fd = vnl_datadir_trylock(dir_.c_str());
    EXPECT_GE(fd, 0) << "a killed holder must not leave the directory locked";
    vnl_datadir_unlock(fd);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(DataDirLock, DirectoriesAreIndependent) {
    // Nested on purpose: locking a directory must not cover its subdirectories.
    fs::path other = dir_ / "other";
    fs::create_directory(other);
    int a = vnl_datadir_trylock(dir_.c_str());
    int b = vnl_datadir_trylock(other.c_str());
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    vnl_datadir_unlock(a);
    vnl_datadir_unlock(b);
}

}  // namespace
