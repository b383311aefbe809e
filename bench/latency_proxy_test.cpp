// The delaying proxy: bytes pass unchanged and in order both ways, no byte
// arrives before its delay, a PostgreSQL client works through it, and it
// ends by itself when its lifetime is over.
#include "latency_proxy.h"
#include "pg_cluster.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vnl::bench::LatencyProxy;

// A unix-socket server that sends back whatever it reads, one client.
class Echo {
  public:
    explicit Echo(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("echo: cannot listen");
        thread_ = std::thread([this] {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[8192];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0)
                if (write(c, buf, size_t(n)) != n) break;
            close(c);
        });
    }
    ~Echo() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

  private:
    std::string path_;
    int fd_;
    std::thread thread_;
};

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readAll(int fd, std::string &out, size_t n) {
    char buf[8192];
    while (out.size() < n) {
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) return false;
        out.append(buf, size_t(got));
    }
    return true;
}

TEST(LatencyProxy, PassesEveryByteInOrderBothWays) {
    vnl::test::TempDir dir("vnl-proxy");
    Echo echo((dir / "echo.sock").string());
    LatencyProxy proxy((dir / "echo.sock").string(), 1ms, 60s);
    const int fd = connectTo(proxy.port());
    ASSERT_GE(fd, 0);
    std::string sent(3 << 20, '\0');  // more than a socket buffer holds
    std::mt19937 rng(7);
    for (char &c : sent) c = char(rng());
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = write(fd, sent.data() + at, std::min<size_t>(65536, sent.size() - at));
            if (n <= 0) return;
            at += size_t(n);
        }
    });
    std::string back;
    const bool complete = readAll(fd, back, sent.size());
    writer.join();
    close(fd);
    ASSERT_TRUE(complete) << back.size() << " of " << sent.size() << " bytes came back";
    EXPECT_TRUE(back == sent) << "the bytes came back changed or out of order";
}

TEST(LatencyProxy, NoByteArrivesBeforeItsDelay) {
    vnl::test::TempDir dir("vnl-proxy");
    Echo echo((dir / "echo.sock").string());
    const auto delay = 40ms;
    LatencyProxy proxy((dir / "echo.sock").string(), delay, 60s);
    const int fd = connectTo(proxy.port());
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        ASSERT_EQ(write(fd, "ping", 4), 4);
        std::string back;
        ASSERT_TRUE(readAll(fd, back, 4));
        EXPECT_EQ(back, "ping");
        // Once to the server and once back.
        EXPECT_GE(Clock::now() - t0, 2 * delay);
    }
    close(fd);
}

// A client that goes while the server's answer is still held: the proxy
// drops that pair and serves the next client (a write to the gone side must
// not end the process it runs in).
TEST(LatencyProxy, OutlivesAClientThatLeavesEarly) {
    vnl::test::TempDir dir("vnl-proxy");
    const std::string sock = (dir / "echo.sock").string();
    LatencyProxy proxy(sock, 50ms, 60s);
    for (int round = 0; round < 2; ++round) {
        Echo echo(sock);
        const int fd = connectTo(proxy.port());
        ASSERT_GE(fd, 0);
        if (round == 0) {
            const std::string burst(1 << 20, 'x');
            ASSERT_GT(write(fd, burst.data(), burst.size()), 0);
            close(fd);                           // gone before the echo comes back
            std::this_thread::sleep_for(300ms);  // the proxy now writes the echo to it
        } else {
            ASSERT_EQ(write(fd, "next", 4), 4);
            std::string back;
            EXPECT_TRUE(readAll(fd, back, 4));
            EXPECT_EQ(back, "next");
            close(fd);
        }
        std::filesystem::remove(sock);
    }
}

TEST(LatencyProxy, EndsByItselfAtTheEndOfItsLifetime) {
    vnl::test::TempDir dir("vnl-proxy");
    Echo echo((dir / "echo.sock").string());
    LatencyProxy proxy((dir / "echo.sock").string(), 0ms, 1s);
    proxy.wait();
    EXPECT_FALSE(proxy.running());
    // Its port is closed.
    const int fd = connectTo(proxy.port());
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(LatencyProxy, CarriesAPostgresqlSession) {
    VNL_NEED_PG_SERVER();
    vnl::test::PgCluster &cluster = vnl::test::PgCluster::shared();
    const std::string socketPath = cluster.conninfo().substr(5, cluster.conninfo().find(' ') - 5) +
                                   "/.s.PGSQL." + vnl::test::pgValue(cluster.conninfo(), "SHOW port");
    LatencyProxy proxy(socketPath, 5ms, 60s);
    const std::string through = "host=127.0.0.1 port=" + std::to_string(proxy.port()) + " user=postgres";
    EXPECT_EQ(vnl::test::pgValue(through, "SELECT $1::text || 'B'", {"A"}), "AB");
    EXPECT_EQ(vnl::test::pgValue(through, "SELECT inet_server_addr()"), "NULL");  // the socket behind it
}

}  // namespace
