// The integrity walk's view of a file: every kind of file it may meet in a
// data directory gives its bytes or the reason it has none, without waiting;
// a file shortened under the mapping ends the process with the guard's
// message instead of a core dump.
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_mappedfile.h"
#include "files_test_support.h"

using namespace filestest;
using vnl::files::MappedFile;

namespace {

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

std::string text(const Bytes &b) {
    return {b.begin(), b.end()};
}

struct Kind {
    const char *name;
    std::function<void(const std::string &path)> make;
    bool ok;
    bool mapped;
    std::string bytes;  // expected bytes when ok
    std::string why;    // expected reason when not
    bool missing = false;
};

// Opens path; if that takes longer than a few seconds (a FIFO waiting for a
// writer), a writer is opened to release it and `blocked` is set.
bool openbounded(MappedFile &m, const std::string &path, std::string &why, bool &missing, bool &blocked) {
    std::atomic<bool> done{false};
    blocked = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        blocked = true;
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    });
    const bool ok = m.open(path, why, missing);
    done = true;
    watchdog.join();
    return ok;
}

TEST(MappedFile, EveryKindOfFileGivesItsBytesOrTheReason) {
    const Bytes odd = pattern(3 * 4096 + 17), paged = pattern(2 * 4096), one = pattern(1);
    const Kind kinds[] = {
        {"a file ending inside a page", [&](const std::string &p) { spit(p, odd); }, true, true, text(odd),
         ""},
        {"a file of whole pages", [&](const std::string &p) { spit(p, paged); }, true, true, text(paged), ""},
        {"a file of one byte", [&](const std::string &p) { spit(p, one); }, true, true, text(one), ""},
        {"an empty file", [](const std::string &p) { spit(p, {}); }, true, false, "", ""},
        {"a FIFO without a writer", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true,
         false, "", ""},
        {"a directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false, false, "",
         "cannot be read: Is a directory"},
        {"no file", [](const std::string &) {}, false, false, "",
         "cannot be opened: No such file or directory", true},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const std::string path = dir.file("v.dat");
        k.make(path);
        MappedFile m;
        std::string why;
        bool missing = false, blocked = false;
        EXPECT_EQ(openbounded(m, path, why, missing, blocked), k.ok) << why;
        EXPECT_FALSE(blocked) << "opening waited for a writer";
        EXPECT_EQ(m.mapped(), k.mapped);
        EXPECT_EQ(missing, k.missing);
        EXPECT_EQ(why, k.why);
        EXPECT_EQ(std::string(m.bytes()), k.bytes);
        // Pages given back come again from the file, and a moved view keeps them.
        m.letgo();
        const MappedFile moved = std::move(m);
        EXPECT_EQ(std::string(moved.bytes()), k.bytes);
        // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is checked
        EXPECT_FALSE(m.mapped()) << "the moved-from view would unmap the pages again";
    }
}

// Reads a byte of a mapping past what the file now holds.
int touchshortened(const std::string &path) {
    spit(path, pattern(3 * 4096));
    MappedFile m;
    std::string why;
    bool missing = false;
    if (!m.open(path, why, missing) || !m.mapped()) return -1;
    if (truncate(path.c_str(), 100) != 0) return -1;
    return static_cast<volatile const char *>(m.bytes().data())[2 * 4096];
}

TEST(MappedFile, AFileShortenedUnderTheMappingEndsWithTheGuardsMessage) {
    TempDir dir;
    const std::string path = dir.file("v.dat");
    EXPECT_EXIT(
        {
            const vnl::files::BusExit bus(STDERR_FILENO, "a file became shorter\n", 7);
            touchshortened(path);
        },
        ::testing::ExitedWithCode(7), "a file became shorter");
    // A guard that ends gives back the one around it, message and status.
    EXPECT_EXIT(
        {
            const vnl::files::BusExit outer(STDERR_FILENO, "the outer guard\n", 5);
            { const vnl::files::BusExit inner(STDERR_FILENO, "the inner guard\n", 7); }
            touchshortened(path);
        },
        ::testing::ExitedWithCode(5), "the outer guard");
    // And the last one the action that was there before it.
    struct sigaction before {};
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &before);
    { const vnl::files::BusExit bus(STDERR_FILENO, "a file became shorter\n", 7); }
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    if (before.sa_flags & SA_SIGINFO)
        EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    else
        EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
