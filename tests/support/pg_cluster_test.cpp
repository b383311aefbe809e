// The throwaway clusters themselves: reachable only through their socket,
// one database per test, and never left running by a process that dies.
#include "pg_cluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using vnl::test::PgCluster;
using vnl::test::PgDatabase;
using vnl::test::pgExec;
using vnl::test::pgValue;

TEST(PgCluster, ListensOnItsSocketOnly) {
    VNL_NEED_PG_SERVER();
    PgCluster &c = PgCluster::shared();
    EXPECT_EQ(pgValue(c.conninfo(), "SHOW listen_addresses"), "");
    EXPECT_EQ(pgValue(c.conninfo(), "SHOW unix_socket_directories"), c.dir().string());
    // A socket connection has no server address.
    EXPECT_EQ(pgValue(c.conninfo(), "SELECT inet_server_addr()"), "NULL");
}

TEST(PgCluster, EachDatabaseIsFreshAndGoesAway) {
    VNL_NEED_PG_SERVER();
    std::string first;
    {
        PgDatabase a, b;
        first = a.name();
        EXPECT_NE(a.name(), b.name());
        pgExec(a.ownerConninfo(), "CREATE TABLE only_in_a (n integer)");
        EXPECT_EQ(pgValue(b.ownerConninfo(), "SELECT count(*) FROM pg_tables WHERE tablename = 'only_in_a'"),
                  "0");
        EXPECT_EQ(pgValue(a.ownerConninfo(), "SELECT current_user"), vnl::test::kPgOwnerRole);
        EXPECT_EQ(pgValue(a.clerkConninfo(), "SELECT current_user"), vnl::test::kPgClerkRole);
    }
    EXPECT_EQ(pgValue(PgCluster::shared().conninfo(), "SELECT count(*) FROM pg_database WHERE datname = $1",
                      {first}),
              "0");
}

// A process that starts a cluster and is then killed: the server goes away
// with it, and so does its directory.
TEST(PgCluster, StopsWhenItsProcessIsKilled) {
    VNL_NEED_PG_SERVER();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        try {
            auto *cluster = new PgCluster();  // never destroyed: the process is killed
            const std::string line = cluster->conninfo() + "\n";
            if (write(fds[1], line.data(), line.size()) != ssize_t(line.size())) _exit(1);
        } catch (const std::exception &) {
            _exit(1);
        }
        for (;;) pause();
    }
    close(fds[1]);
    std::string conninfo;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') conninfo += ch;
    close(fds[0]);
    ASSERT_FALSE(conninfo.empty()) << "the child could not start a cluster";
    EXPECT_EQ(pgValue(conninfo, "SELECT 1"), "1");
    const std::string dir = conninfo.substr(5, conninfo.find(' ') - 5);
    ASSERT_TRUE(std::filesystem::exists(dir + "/data/postmaster.pid"));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::filesystem::exists(dir) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the killed process's cluster is still there";
    EXPECT_THROW(pgValue(conninfo, "SELECT 1"), vnl::test::PgError);
}

// A cluster of its own survives both kinds of restart with its data.
TEST(PgCluster, RestartsKeepCommittedData) {
    VNL_NEED_PG_SERVER();
    PgCluster c;
    pgExec(c.conninfo(), "CREATE TABLE kept (n integer); INSERT INTO kept VALUES (7)");
    c.restart(/*crash=*/true);
    c.restart();
    EXPECT_EQ(pgValue(c.conninfo(), "SELECT sum(n) FROM kept"), "7");
    c.stop();
    EXPECT_THROW(pgValue(c.conninfo(), "SELECT 1"), vnl::test::PgError);
    c.start();
    EXPECT_EQ(pgValue(c.conninfo(), "SELECT sum(n) FROM kept"), "7");
}

}  // namespace
