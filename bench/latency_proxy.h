// latency_proxy.h - a TCP proxy on the loopback address that holds every
// byte for a fixed delay in each direction before passing it on, so that a
// client on this machine sees the round trips of a server further away.
//
// It listens on 127.0.0.1 (a port of its own choosing unless one is given)
// and connects each client to the target: a unix socket path (a cluster's
// socket, "/dir/.s.PGSQL.5432") or "127.0.0.1:PORT". It runs in a thread of
// its own and stops when the object goes away or when its lifetime ends,
// whichever comes first; at most `maxConnections` clients at a time (more
// are refused by closing them).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vnl::bench {

class LatencyProxy {
  public:
    // Throws std::runtime_error when it cannot listen.
    LatencyProxy(std::string target, std::chrono::milliseconds delay,
                 std::chrono::seconds lifetime = std::chrono::seconds(600), int port = 0,
                 int maxConnections = 64);
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    int port() const { return port_; }
    // Whether it still runs (false once its lifetime ended).
    bool running() const { return running_; }
    // Blocks until it stops (lifetime over or stop()).
    void wait();
    void stop();

  private:
    void loop();

    std::string target_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point end_;
    int maxConnections_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace vnl::bench
