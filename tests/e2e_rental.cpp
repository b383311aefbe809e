#include "e2e_rental.h"

#include "read_file.h"
#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace vnl::e2e {

namespace {
constexpr const char *kEnded = "RENTAL EXIT STATUS ";
}

const RecordFile kVideo{"video", 60, 28, 8, 20};
const RecordFile kCustomer{"customer", 116, 12, 8, 20};
const RecordFile kTransaction{"transaction", 44, 0, 8, 0};
const ChildLink kCustomerTransactions{&kCustomer, &kTransaction, customer_at::first,
                                      transaction_at::customerptr};

int runCommand(const std::vector<std::string> &argv, std::string *output, const std::string &workdir) {
    CommandResult r = ::runCommand(argv, workdir);
    if (output) *output = r.out;
    return r.status;
}

std::string shellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string padded(const std::string &s, size_t len) {
    std::string p = s.substr(0, len);
    p.resize(len, ' ');
    return p;
}

uint16_t packedDate(int day, int month, int year) {
    return uint16_t(year * 512 + month * 32 + day);
}

Rental::Rental(const fs::path &dir, const std::string &wrapper) : dir_(dir) {
    std::string cmd = wrapper;
    cmd.replace(cmd.find("{}"), 2, shellQuote(RENTAL_EXE));
    // The shell reports the exit status on the screen: tmux itself may take
    // its time to collect the program's status.
    cmd += "; echo \"" + std::string(kEnded) + "$?\"";
    test::TmuxOptions opt;
    opt.workdir = dir.string();
    session_ = std::make_unique<test::TmuxSession>(cmd, opt);
    // Every byte the program writes goes to a log too, to count the bells.
    bellLog_ = logDir_ / "bells";
    std::ofstream(bellLog_).flush();
    runCommand({"tmux", "-L", session_->socket(), "pipe-pane", "-t", "t", "-o",
                "cat >> " + shellQuote(bellLog_.string())});
}

bool Rental::atTopMenu() {
    return session_->waitForAt(12, 6, "Videos") && session_->waitForAt(12, 8, "Transactions");
}

void Rental::choose(const std::string &top, const std::string &item, const std::string &prompt) {
    session_->type(top);
    session_->type(item);
    if (!session_->waitForAt(10, 5, prompt))
        throw std::runtime_error("no prompt '" + prompt + "' after " + top + item + ":\n" + screenText());
}

void Rental::backInMenu(const std::string &itemText) {
    if (!session_->waitFor(itemText)) throw std::runtime_error("menu did not come back:\n" + screenText());
}

int Rental::bells() {
    const std::string s = vnl::test::readfile(bellLog_);
    int n = 0;
    for (char c : s) n += c == '\a';
    return n;
}

bool Rental::waitBells(int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bells() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Rental::quit() {
    // ESC closes the open submenu, if any, then the top menu ends the program.
    for (int level = 0; level < 3; ++level) {
        session_->keys({"Escape"});
        if (session_->waitFor(kEnded, std::chrono::milliseconds(1500))) return exitStatus() == 0;
    }
    return false;
}

int Rental::exitStatus() {
    if (!session_->waitFor(kEnded)) return -1;
    for (const std::string &line : session_->screen()) {
        size_t at = line.find(kEnded);
        if (at != std::string::npos) return std::atoi(line.c_str() + at + std::strlen(kEnded));
    }
    return -1;
}

int Rental::programPid() {
    std::string out;
    runCommand({"tmux", "-L", session_->socket(), "display-message", "-p", "-t", "t", "#{pane_pid}"}, &out);
    int shell = std::atoi(out.c_str());
    std::ifstream comm("/proc/" + std::to_string(shell) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "rental") return shell;
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    int child = 0;
    children >> child;
    return child;
}

std::string Rental::screenText() {
    std::string s;
    for (const std::string &line : session_->screen()) s += line + "\n";
    return s;
}

}  // namespace vnl::e2e
