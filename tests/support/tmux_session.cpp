/*
 * Drives one program in a detached tmux session by running the tmux command line for each action.
 * The constructor writes a configuration file, starts the server under a unique socket name and
 * asks it for its socket path; later calls reach that same server through tmux(), and display()
 * reads single values from it. What the pane shows is fetched afresh on each call, so the wait
 * methods simply poll. The sizes in options_ decide the shape of what screen() returns and have to
 * follow the pane's real size, which resize() sees to.
 */
#include "tmux_session.h"

#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace vnl::test {
namespace {

// Declared ahead because exitSignal() uses it before its definition. The query has to return one
// leading character plus the value: a result longer than one character means that the value has
// arrived.
std::string awaitStatus(const std::function<std::string()> &query);

std::string uniqueSocket() {
    // The process id keeps parallel test processes apart and the counter keeps sessions within one
    // process apart, atomically in case threads create them. The clock digits make a clash
    // unlikely when a process id is used again.
    static std::atomic<int> counter{0};
    return "vnl-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// Counts characters, not bytes: a continuation byte has the form 10xxxxxx and is skipped, so "é"
// with its two bytes counts as 1.
size_t utf8Length(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string padLine(const std::string &line, int cols) {
    std::string out;
    int n = 0;
    // The loop goes on while n equals cols so that the last character still gets its continuation
    // bytes; the next lead byte ends it. With cols 2, "aéb" becomes "aé", never half a character.
    // As n cannot pass cols, the padding count below is not negative.
    for (size_t i = 0; i < line.size() && n <= cols; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c & 0xC0) != 0x80) {
            if (n == cols) break;
            ++n;
        }
        out += line[i];
    }
    out.append(size_t(cols - n), ' ');
    return out;
}

TmuxSession::TmuxSession(const std::string &command, TmuxOptions options)
    : socket_(uniqueSocket()), options_(std::move(options)) {
    // A private configuration: no status line (the pane gets every row), no
    // delay on ESC from clients, the pane kept after the program exits.
    char path[] = "/tmp/vnl-tmux-conf-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("cannot create tmux configuration");
    // Only the unique name is needed; the stream below opens the file again by path.
    close(fd);
    configPath_ = path;
    {
        // The inner block closes the stream, and so flushes it, before tmux reads the file.
        std::ofstream conf(configPath_);
        conf << "set -g status off\n"
             << "set -g remain-on-exit on\n"
             << "set -g remain-on-exit-format \"\"\n"
             << "set -g escape-time 0\n"
             << "set -g history-limit 0\n"
             << "set -g default-terminal " << options_.term << "\n"
             << "set -g default-size " << options_.cols << "x" << options_.rows << "\n";
    }
    std::vector<std::string> args{"new-session", "-d",
                                  "-s",          "t",
                                  "-x",          std::to_string(options_.cols),
                                  "-y",          std::to_string(options_.rows)};
    if (!options_.workdir.empty()) {
        args.push_back("-c");
        args.push_back(options_.workdir);
    }
    args.push_back("-e");
    args.push_back("TERM=" + options_.term);
    for (const auto &[k, v] : options_.env) {
        args.push_back("-e");
        args.push_back(k + "=" + v);
    }
    // The command goes last, after the options, as one string that tmux hands to a shell.
    args.push_back(command);
    tmux(args);
    // Asked while the server is alive, since tmux picks the directory for a -L name itself and the
    // destructor needs the path once the server is gone.
    socketPath_ = display("#{socket_path}");
}

TmuxSession::~TmuxSession() {
    try {
        // Unchecked, so a non-zero status from tmux does not stop the two removals below.
        tmux({"kill-server"}, false);
    } catch (...) {
        // A server that cannot be reached is gone already.
    }
    // The server does not always remove its socket when it is killed.
    if (!socketPath_.empty()) std::remove(socketPath_.c_str());
    if (!configPath_.empty()) std::remove(configPath_.c_str());
}

std::string TmuxSession::tmux(const std::vector<std::string> &args, bool check) {
    // The socket name picks the server, so it goes with each command. The configuration counts
    // only for the command that starts the server.
    std::vector<std::string> argv{"tmux", "-L", socket_, "-f", configPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    // tmux refuses to start a server with TERM unset on some systems; the
    // server's own terminal never matters here (the session is detached).
    if (!std::getenv("TERM")) setenv("TERM", "dumb", 0);
    CommandResult r = runCommand(argv);
    // r.out holds standard error as well, so the exception carries tmux's own message.
    if (check && r.status != 0)
        throw std::runtime_error("tmux " + (args.empty() ? std::string() : args[0]) + " failed: " + r.out);
    return r.out;
}

std::string TmuxSession::display(const std::string &format) {
    // The trailing line end is stripped because callers compare the value exactly, as exited()
    // does with "1".
    std::string out = tmux({"display-message", "-p", "-t", "t", format});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void TmuxSession::keys(const std::vector<std::string> &names) {
    // One tmux call for each name, so the keys arrive in the order given.
    for (const auto &name : names) tmux({"send-keys", "-t", "t", name});
}

void TmuxSession::type(const std::string &text) {
    // "--": a text that starts with "-" is no flag of send-keys.
    if (!text.empty()) tmux({"send-keys", "-t", "t", "-l", "--", text});
}

std::vector<std::string> TmuxSession::screen() {
    std::string out = tmux({"capture-pane", "-p", "-t", "t"});
    std::vector<std::string> lines;
    size_t start = 0;
    // Lines are cut or padded to options_.cols, and missing ones are added as blanks. With 2 rows
    // of 4 columns, "ab\n" gives "ab  " and then a blank line, from the empty piece after the
    // newline.
    while (start <= out.size() && int(lines.size()) < options_.rows) {
        size_t nl = out.find('\n', start);
        if (nl == std::string::npos) nl = out.size();
        lines.push_back(padLine(out.substr(start, nl - start), options_.cols));
        start = nl + 1;
        if (nl == out.size()) break;
    }
    while (int(lines.size()) < options_.rows) lines.push_back(std::string(size_t(options_.cols), ' '));
    return lines;
}

std::string TmuxSession::row(int y) {
    auto s = screen();
    // A row outside the screen gives an empty string instead of failing, so at() returns "" there
    // too.
    return (y >= 0 && y < int(s.size())) ? s[size_t(y)] : std::string();
}

std::string TmuxSession::styledRow(int y) {
    const std::string out =
        tmux({"capture-pane", "-e", "-p", "-t", "t", "-S", std::to_string(y), "-E", std::to_string(y)});
    // Without a newline find() gives npos, and substr() then keeps the whole output.
    return out.substr(0, out.find('\n'));
}

std::string TmuxSession::at(int col, int rowNo, int len) {
    std::string line = row(rowNo);
    // Walk UTF-8 characters to the column.
    size_t i = 0;
    int c = 0;
    while (i < line.size() && c < col) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
        ++c;
    }
    std::string out;
    int n = 0;
    // Each round takes one lead byte with its continuation bytes, so len counts characters. A
    // column beyond the line, or a len that is too large, gives a shorter text and no error.
    while (i < line.size() && n < len) {
        out += line[i++];
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) out += line[i++];
        ++n;
    }
    return out;
}

TmuxSession::Cursor TmuxSession::cursor() {
    std::string s = display("#{cursor_x} #{cursor_y} #{cursor_flag}");
    Cursor c{0, 0, false};
    int flag = 0;
    // Fields that cannot be parsed keep their zeros: the cursor then reads as hidden at 0, 0.
    std::sscanf(s.c_str(), "%d %d %d", &c.x, &c.y, &flag);
    c.visible = flag != 0;
    return c;
}

bool TmuxSession::waitFor(const std::string &text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto &line : screen())
            if (line.find(text) != std::string::npos) return true;
        // Checked after the screen has been read, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool TmuxSession::waitForAt(int col, int rowNo, const std::string &text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // at() counts characters, so the length of text must be given in characters too; its byte
        // count would ask for too many cells when text is not ASCII.
        if (at(col, rowNo, int(utf8Length(text))) == text) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TmuxSession::resize(int cols, int rows) {
    // Stored as well as sent, because screen() shapes its lines by these values.
    options_.cols = cols;
    options_.rows = rows;
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

int TmuxSession::programPid() {
    const int pane = std::atoi(display("#{pane_pid}").c_str());
    const std::string p = std::to_string(pane);
    // Linux lists a process's children here. When there is none, or the file cannot be read, the
    // pane's own process is taken to be the program.
    std::ifstream children("/proc/" + p + "/task/" + p + "/children");
    int child = 0;
    if (children >> child && child > 0) return child;
    return pane;
}

void TmuxSession::signal(int sig) {
    const int pid = programPid();
    // atoi() gives 0 for an unreadable pid, and kill() with 0 would signal the test's own process
    // group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), sig);
}

bool TmuxSession::waitGone(const std::string &text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool found = false;
        for (const auto &line : screen())
            if (line.find(text) != std::string::npos) found = true;
        // Text that has not appeared yet counts as gone. To see it come and go, call waitFor()
        // first.
        if (!found) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int TmuxSession::exitSignal() {
    if (!exited()) return 0;
    // The wait ends when either value is set, ":0" for a normal exit or ":9" for a SIGKILL, so it
    // also works for a program that no signal ended. An empty signal then reads as 0.
    awaitStatus([this] { return ":" + display("#{pane_dead_status}#{pane_dead_signal}"); });
    return std::atoi(display("#{pane_dead_signal}").c_str());
}

bool TmuxSession::exited() {
    return display("#{pane_dead}") == "1";
}

namespace {
// tmux marks the pane dead when its terminal closes and learns the status
// when it reaps the program, a moment later.
std::string awaitStatus(const std::function<std::string()> &query) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::string s = query();
        // After two seconds the bare prefix is returned, so callers must cope with a value that
        // never came.
        if (s.size() > 1 || std::chrono::steady_clock::now() > deadline) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
}  // namespace

int TmuxSession::exitStatus() {
    if (!exited()) return -1;
    awaitStatus([this] { return ":" + display("#{pane_dead_status}#{pane_dead_signal}"); });
    const std::string status = display("#{pane_dead_status}");
    // Empty when a signal ended the program or tmux did not learn the status; atoi() would turn
    // that into 0, a success.
    return status.empty() ? -1 : std::atoi(status.c_str());
}

bool TmuxSession::waitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The dead pane can still be asked because remain-on-exit keeps it, and with it the
        // server.
        if (exited()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vnl::test
