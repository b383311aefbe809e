// latency_proxy - the delaying proxy of latency_proxy.h as a program:
//
//   latency_proxy --target /dir/.s.PGSQL.5432 --delay 10 [--port P] [--seconds S]
//
// Prints the port it listens on (127.0.0.1), then passes connections on
// with --delay milliseconds added in each direction, for at most S seconds
// (default 600, at most 3600), and ends by itself.
#include "latency_proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: latency_proxy --target SOCKET|127.0.0.1:PORT --delay MS [--port P] [--seconds S]\n");
    std::exit(2);
}

long number(const char *arg, long lo, long hi) {
    char *end = nullptr;
    const long n = std::strtol(arg, &end, 10);
    if (end == arg || *end != '\0' || n < lo || n > hi) usage();
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    std::string target;
    long delay = -1, port = 0, seconds = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--target") == 0)
            target = argv[i + 1];
        else if (std::strcmp(argv[i], "--delay") == 0)
            delay = number(argv[i + 1], 0, 10000);
        else if (std::strcmp(argv[i], "--port") == 0)
            port = number(argv[i + 1], 0, 65535);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = number(argv[i + 1], 1, 3600);
        else
            usage();
    }
    if (argc % 2 == 0 || target.empty() || delay < 0) usage();
    try {
        vnl::bench::LatencyProxy proxy(target, std::chrono::milliseconds(delay),
                                       std::chrono::seconds(seconds), int(port));
        std::printf("%d\n", proxy.port());
        std::fflush(stdout);
        proxy.wait();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
