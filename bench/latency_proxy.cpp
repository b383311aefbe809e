#include "latency_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>
#include <vector>

namespace vnl::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, due at the other side at `due`.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One direction of a connection: what was read from `from` waits here for
// `to`.
struct Direction {
    std::deque<Chunk> queue;
    size_t queued = 0;  // bytes in the queue
    bool eof = false;   // `from` ended; `to` is shut for writing once the queue is empty
    bool shut = false;
};

struct Pair {
    int fd[2];         // 0: the client, 1: the server
    Direction dir[2];  // dir[0]: client to server, dir[1]: server to client
    bool broken = false;
};

constexpr size_t kMaxQueued = size_t{8} << 20;  // per direction: stop reading beyond it

void nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int connectTarget(const std::string &target) {
    int fd = -1;
    if (!target.empty() && target[0] == '/') {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (target.size() >= sizeof a.sun_path) return -1;
        std::memcpy(a.sun_path, target.c_str(), target.size() + 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    } else {
        const auto colon = target.rfind(':');
        if (colon == std::string::npos) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
        if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &a.sin_addr) != 1) return -1;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        int one = 1;
        if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (fd >= 0) nonblocking(fd);
    return fd;
}

// Reads what `from` has, stamped with its due time.
void pull(Pair &p, int side, std::chrono::milliseconds delay) {
    Direction &d = p.dir[side];
    char buf[65536];
    for (;;) {
        const ssize_t n = read(p.fd[side], buf, sizeof buf);
        if (n > 0) {
            d.queue.push_back({Clock::now() + delay, std::string(buf, size_t(n))});
            d.queued += size_t(n);
            if (d.queued >= kMaxQueued) return;
            continue;
        }
        if (n == 0) d.eof = true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) p.broken = true;
        return;
    }
}

// Writes the chunks that are due to the other side.
void push(Pair &p, int side) {
    Direction &d = p.dir[side];
    const int to = p.fd[1 - side];
    const auto now = Clock::now();
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk &c = d.queue.front();
        // MSG_NOSIGNAL: a side that has gone is an error of this pair, not a
        // SIGPIPE that ends the process the proxy runs in.
        const ssize_t n = send(to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) p.broken = true;
            return;
        }
        c.sent += size_t(n);
        d.queued -= size_t(n);
        if (c.sent < c.bytes.size()) return;
        d.queue.pop_front();
    }
    if (d.eof && d.queue.empty() && !d.shut) {
        shutdown(to, SHUT_WR);
        d.shut = true;
    }
}

}  // namespace

LatencyProxy::LatencyProxy(std::string target, std::chrono::milliseconds delay, std::chrono::seconds lifetime,
                           int port, int maxConnections)
    : target_(std::move(target)),
      delay_(delay),
      end_(Clock::now() + lifetime),
      maxConnections_(maxConnections) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_, 64) != 0 || getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listen_ >= 0) close(listen_);
        throw std::runtime_error("latency proxy: cannot listen on 127.0.0.1: " + why);
    }
    port_ = ntohs(a.sin_port);
    nonblocking(listen_);
    thread_ = std::thread([this] { loop(); });
}

LatencyProxy::~LatencyProxy() {
    stop();
    wait();
    close(wake_[0]);
    close(wake_[1]);
}

void LatencyProxy::stop() {
    const char c = 0;
    if (write(wake_[1], &c, 1) < 0) {
        // The pipe is full: the loop is being woken already.
    }
}

void LatencyProxy::wait() {
    if (thread_.joinable()) thread_.join();
}

void LatencyProxy::loop() {
    std::list<Pair> pairs;
    std::vector<pollfd> fds;
    std::vector<std::pair<Pair *, int>> owners;  // fds[i] belongs to owners[i - 2]
    while (Clock::now() < end_) {
        fds.assign({{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
        owners.clear();
        auto next = end_;
        for (Pair &p : pairs)
            for (int side = 0; side < 2; ++side) {
                const Direction &in = p.dir[side];       // read from fd[side]
                const Direction &out = p.dir[1 - side];  // written to fd[side]
                short events = 0;
                if (!in.eof && in.queued < kMaxQueued) events |= POLLIN;
                if (!out.queue.empty()) {
                    if (out.queue.front().due <= Clock::now())
                        events |= POLLOUT;
                    else
                        next = std::min(next, out.queue.front().due);
                }
                // An end with nothing to do is left out (its hang-up would
                // wake the loop again and again).
                fds.push_back({events ? p.fd[side] : -1, events, 0});
                owners.emplace_back(&p, side);
            }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (poll(fds.data(), fds.size(), int(std::clamp<long long>(wait + 1, 0, 100))) < 0 && errno != EINTR)
            break;
        if (fds[1].revents) break;  // stop()
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                const int s = int(pairs.size()) < maxConnections_ ? connectTarget(target_) : -1;
                if (s < 0) {
                    close(c);
                    continue;
                }
                pairs.push_back(Pair{{c, s}, {}, false});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto [p, side] = owners[i - 2];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) pull(*p, side, delay_);
        }
        for (Pair &p : pairs) {
            push(p, 0);
            push(p, 1);
        }
        for (auto it = pairs.begin(); it != pairs.end();) {
            const bool done = it->broken || (it->dir[0].shut && it->dir[1].shut);
            if (done) {
                close(it->fd[0]);
                close(it->fd[1]);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Pair &p : pairs) {
        close(p.fd[0]);
        close(p.fd[1]);
    }
    // No client waits in the queue of a proxy that has ended.
    close(listen_);
    listen_ = -1;
    running_ = false;
}

}  // namespace vnl::bench
