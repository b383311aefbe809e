// A signal handler that asks defersignal() runs its ending action only once
// the outermost file operation is over; outside operations at once.
#include <gtest/gtest.h>

#include <csignal>

#include "files_guard.h"

namespace {

volatile std::sig_atomic_t ended = 0;

void onsignal(int sig) {
    if (vnl::files::defersignal(sig)) return;
    ended = ended + 1;
}

TEST(FileOperationGuard, SignalWaitsForTheOutermostOperation) {
    struct sigaction action {
    }, old{};
    action.sa_handler = onsignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    ended = 0;
    {
        const vnl::files::FileOperation outer;
        {
            const vnl::files::FileOperation inner;
            std::raise(SIGUSR1);
            std::raise(SIGUSR1);  // a second one while the first waits: one ending
            EXPECT_EQ(ended, 0);
        }
        EXPECT_EQ(ended, 0) << "raised when an inner operation ended";
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(vnl::files::operationdepth, 0);
    std::raise(SIGUSR1);
    EXPECT_EQ(ended, 2) << "outside operations the handler acts at once";
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
