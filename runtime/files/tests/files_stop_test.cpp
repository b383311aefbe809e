// The fatal stop as each layer of the runtime reaches it: the message of
// its fault and nothing else on standard output, exit status 1, and the
// unit in progress dropped (the files hold what the last commit stored).
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "files_backend.h"
#include "files_test_support.h"
#include "stop.h"

using namespace filestest;

namespace {

struct Rec {
    int32_t next, prev;
    char text[8];
};

struct Ended {
    int status = -1;
    std::string out;
};

// Runs `fault` in a child process after a committed record and an
// uncommitted change of it; what the child printed and how it ended.
Ended stopin(int file, const std::function<void()> &fault) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        vnl_commit();  // the units are the program's from here
        Rec r;
        Read(file, 0, &r, sizeof r);
        std::memcpy(r.text, "changed", 8);
        Write(file, 0, &r, sizeof r);  // pending in the unit
        fault();
        std::_Exit(99);  // the fault did not stop the program
    }
    close(out[1]);
    Ended e;
    char buffer[512];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) e.out.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
}

TEST(FatalStop, EveryLayerEndsWithItsMessageStatusOneAndTheUnitDropped) {
    Store s({12});
    const int file = s.open("t.dat");
    Rec r{-1, -1, "stored"};
    int32_t pos;
    create(file, &pos, &r, sizeof r, 0);
    ASSERT_EQ(pos, 0);
    const Bytes stored = s.bytes("t.dat");
    const std::string damaged = "Damaged data file " + s.file("t.dat") + ": ";
    struct Case {
        const char *layer;
        std::function<void()> fault;
        std::string message;
    };
    const Case cases[] = {
        {"a read past the end of the file",
         [&] {
             Rec x;
             Read(file, 32, &x, sizeof x);
         },
         "No record at position 32 in " + s.file("t.dat") + "\n"},
        {"a write at no position", [&] { Write(file, -1, &r, sizeof r); },
         "No current record in " + s.file("t.dat") + "\n"},
        {"a table entry outside the table", [&] { tableindex(3, 3, "rates"); },
         "Table rates has no entry 3\n"},
        {"the record boundary check",
         [&] {
             Rec x;
             Read(file, 6, &x, sizeof x);
         },
         damaged + "position 6 is not on a record boundary (16-byte records).\n"},
        {"the damage stop of the list editor",
         [&] { vnl::files::backend().damaged(file, "its chain of child records runs in a cycle"); },
         damaged + "its chain of child records runs in a cycle.\n"},
        {"the runtime's own stop", [] { vnl::stop(vnl::Fault::miscwrite); },
         "Error writing to file misc.dat\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        const Ended e = stopin(file, c.fault);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, c.message);
        EXPECT_EQ(s.bytes("t.dat"), stored) << "the unit's change reached the file";
    }
}

// The reason of a failed system call continues the message in lower case,
// unless it starts with an abbreviation.
TEST(FatalStop, ReasonsContinueTheMessage) {
    EXPECT_STREQ(vnl::faulttext(vnl::Fault::cannot, "cannot open", "v.dat", "Permission denied"),
                 "cannot open v.dat: permission denied\n");
    EXPECT_STREQ(vnl::faulttext(vnl::Fault::datadirlock, "No locks available"),
                 "cannot lock the data directory: no locks available\n");
    EXPECT_STREQ(vnl::faulttext(vnl::Fault::cannot, "cannot open", "v.dat", "RPC struct is bad"),
                 "cannot open v.dat: RPC struct is bad\n");
}

}  // namespace
