/*
 * Runs the rental program in one or two tmux sessions and lets a test drive them as one. The
 * constructor starts the program on the data directory first and, when a server side is set, a
 * second one on its database, so the front of programs_ is the reference the others are compared
 * with. Keys go to all sessions, while a wait settles on the front screen and then requires the
 * others to match it. Bells are counted from logs of the terminal output, and the exit status is
 * read from a line the shell prints on the screen. The destructor ends what still runs before it
 * reports to the server side.
 */
#include "e2e_rental.h"

#include "read_file.h"
#include "run_command.h"

#include <gtest/gtest.h>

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
// The shell prints this with the status right behind it. ended() looks for it on the screen and
// statusOf() reads the number after it, so all three must use the same text.
constexpr const char *kEnded = "RENTAL EXIT STATUS ";
// How long the program on the database may lag behind the one on the data
// directory when a test reads the screen or counts the bells.
constexpr auto kLag = std::chrono::seconds(10);

// Not owned. Each Rental copies the pointer when it is built, so a later setServerSide() does not
// change one that already exists.
ServerSide *serverSide = nullptr;

// Asks `done` every 20 ms until it says yes (true) or `timeout` has passed
// (false).
template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the clock is checked, so a timeout of zero still gets one answer. ended()
        // with zero milliseconds relies on the same idea: look now, do not wait.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits until process `pid` has ended (a zombie waiting to be collected
// counts: it holds no file any more).
bool processGone(int pid) {
    return waitUntil(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), {});
            // The text is empty when the stat file can't be opened because the process is gone.
            // Otherwise the state letter follows the command name in parentheses, and Z marks a
            // zombie.
            return text.empty() || text.find(") Z ") != std::string::npos;
        },
        std::chrono::seconds(10));
}
}  // namespace

const RecordFile kVideo{"video", 60, 28, 8, 20};
const RecordFile kCustomer{"customer", 116, 12, 8, 20};
const RecordFile kTransaction{"transaction", 44, 0, 8, 0};
const ChildLink kCustomerTransactions{&kCustomer, &kTransaction, customer_at::first,
                                      transaction_at::customerptr};

int runCommand(const std::vector<std::string> &argv, std::string *output, const std::string &workdir) {
    // The leading :: picks the global function; without it the name would resolve to this one.
    CommandResult r = ::runCommand(argv, workdir);
    if (output) *output = r.out;
    return r.status;
}

std::string shellQuote(const std::string &s) {
    std::string q = "'";
    // A single quote can't stand inside a single-quoted shell word, so the word is closed, an
    // escaped quote added and the word reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string padded(const std::string &s, size_t len) {
    // Text that is too long is cut, so the result has exactly `len` bytes: with 5, "abc" gets two
    // blanks and "abcdef" becomes "abcde".
    std::string p = s.substr(0, len);
    p.resize(len, ' ');
    return p;
}

uint16_t packedDate(int day, int month, int year) {
    // The day takes the low 5 bits, the month the next 4 and the year the upper 7, so the year
    // must lie in 0 to 127 to fit. Day 5, month 3, year 90 gives 46080 + 96 + 5 = 46181.
    return uint16_t(year * 512 + month * 32 + day);
}

void setServerSide(ServerSide *side) {
    serverSide = side;
}

Rental::Rental(const fs::path &dir, const std::string &wrapper) : server_(serverSide), dir_(dir) {
    std::string cmd = wrapper;
    // `wrapper` must contain {}: without it find() returns npos and replace() throws
    // std::out_of_range. Only the first {} is replaced.
    cmd.replace(cmd.find("{}"), 2, shellQuote(RENTAL_EXE));
    // The shell reports the exit status on the screen: tmux itself may take
    // its time to collect the program's status.
    cmd += "; echo \"" + std::string(kEnded) + "$?\"";
    test::TmuxOptions opt;
    opt.workdir = dir.string();
    start("files", cmd, opt);
    if (server_) {
        // The second program works in an empty directory of its own, so it finds none of the data
        // files in `dir`; the command line is the same and only the environment leads it to the
        // database.
        serverDir_ = std::make_unique<TempDir>("vnl-rental-server");
        opt.workdir = serverDir_->path().string();
        opt.env["VNL_DATABASE"] = server_->conninfo(dir);
        start("server", cmd, opt);
    }
}

// The log is created empty before the pipe is attached, so that bellsOf() has a file to read even
// if the program has written nothing yet.
void Rental::start(const std::string &backend, const std::string &command, test::TmuxOptions options) {
    Program p{backend, std::make_unique<test::TmuxSession>(command, std::move(options)),
              logDir_.path() / ("bells-" + backend)};
    // Every byte the program writes goes to a log too, to count the bells.
    std::ofstream(p.bellLog).flush();
    runCommand({"tmux", "-L", p.session->socket(), "pipe-pane", "-t", "t", "-o",
                "cat >> " + shellQuote(p.bellLog.string())});
    programs_.push_back(std::move(p));
}

Rental::~Rental() {
    // Without a server side nobody has to be told, and destroying the members is enough.
    if (!server_) return;
    try {
        // The process ids must be collected while the sessions still exist, since pidOf() asks
        // tmux for them. The whole block sits in a try because an exception must not leave a
        // destructor.
        std::vector<int> running;
        for (Program &p : programs_)
            if (!ended(p, std::chrono::milliseconds(0))) running.push_back(pidOf(p));
        // Closing the terminals ends the programs still running (SIGHUP).
        programs_.clear();
        // pidOf() gives 0 when it found no process, and there is nothing to wait for then.
        for (int pid : running)
            if (pid > 0 && !processGone(pid))
                ADD_FAILURE() << "rental " << pid << " runs on after its terminal closed";
        // A directory whose program was ended so may hold a unit for its
        // next start to complete: no export reads it before.
        if (running.empty())
            server_->ended(dir_);
        else if (!::testing::Test::HasFailure())
            ADD_FAILURE() << "the session on " << dir_
                          << " did not end with quit(): the exports were not compared";
    } catch (const std::exception &e) {
        ADD_FAILURE() << "ending the programs: " << e.what();
    }
}

bool Rental::atTopMenu() {
    return waitAt(12, 6, "Videos") && waitAt(12, 8, "Transactions");
}

void Rental::choose(const std::string &top, const std::string &item, const std::string &prompt) {
    type(top);
    type(item);
    // A missing prompt throws instead of returning false, so a test can't go on typing into the
    // wrong screen.
    if (!waitAt(10, 5, prompt))
        throw std::runtime_error("no prompt '" + prompt + "' after " + top + item + ":\n" + screenText());
}

void Rental::backInMenu(const std::string &itemText) {
    if (!waitFor(itemText)) throw std::runtime_error("menu did not come back:\n" + screenText());
}

void Rental::type(const std::string &text) {
    for (Program &p : programs_) p.session->type(text);
}

void Rental::keys(const std::vector<std::string> &names) {
    for (Program &p : programs_) p.session->keys(names);
}

// The program on the database is waited for by its screen: it must come
// to show the very screen the one on the directory shows.
bool Rental::waitAt(int col, int row, const std::string &text) {
    return programs_.front().session->waitForAt(col, row, text) && sameScreens();
}

bool Rental::waitFor(const std::string &text) {
    return programs_.front().session->waitFor(text) && sameScreens();
}

bool Rental::sameScreens() {
    bool same = true;
    // Starts at 1 because the front program is the reference. With a single program the loop does
    // nothing and the result is true.
    for (size_t i = 1; i < programs_.size(); ++i) {
        Program &other = programs_[i];
        // Either program may still be drawing: both screens are read again
        // until they settle on the same one.
        std::vector<std::string> first, second;
        if (waitUntil(
                [&] {
                    first = programs_.front().session->screen();
                    second = other.session->screen();
                    return first == second;
                },
                kLag))
            continue;
        std::string diff;
        // Runs only after the wait has failed, on the last pair of screens read, and lists just
        // the rows that differ.
        for (size_t row = 0; row < first.size() && row < second.size(); ++row)
            if (first[row] != second[row])
                diff += "row " + std::to_string(row) + " files:  |" + first[row] + "|\n       " +
                        std::string(std::to_string(row).size(), ' ') + other.backend + ": |" + second[row] +
                        "|\n";
        ADD_FAILURE() << "the screens differ:\n" << diff;
        same = false;
    }
    return same;
}

bool Rental::waitCursor(int col, int row) {
    for (Program &p : programs_) {
        // Each program gets its own 10 seconds, and the screens are compared only once all cursors
        // are in place.
        const bool there = waitUntil(
            [&] {
                const auto c = p.session->cursor();
                return c.x == col && c.y == row;
            },
            std::chrono::seconds(10));
        if (!there) return false;
    }
    return sameScreens();
}

std::string Rental::at(int col, int row, int len) {
    // Read once without waiting, so the caller must first have waited for the front screen to be
    // drawn. This text is then what the other programs have to show.
    const std::string text = programs_.front().session->at(col, row, len);
    for (size_t i = 1; i < programs_.size(); ++i)
        if (!programs_[i].session->waitForAt(col, row, text, kLag))
            ADD_FAILURE() << "(" << col << ", " << row << ") shows '" << text << "' on the files backend, '"
                          << programs_[i].session->at(col, row, len) << "' on the " << programs_[i].backend
                          << " backend:\n"
                          << screenText();
    return text;
}

int Rental::bellsOf(const Program &p) {
    const std::string s = vnl::test::readfile(p.bellLog);
    int n = 0;
    // The log holds the raw terminal output, in which a bell is the single byte \a.
    for (char c : s) n += c == '\a';
    return n;
}

int Rental::bells() {
    // The front count is taken as it stands and the others must reach exactly that number. When
    // bells may still be on their way, waitBells() has to come first.
    const int n = bellsOf(programs_.front());
    for (size_t i = 1; i < programs_.size(); ++i) {
        if (!waitUntil([&] { return bellsOf(programs_[i]) == n; }, kLag))
            ADD_FAILURE() << n << " bells on the files backend, " << bellsOf(programs_[i]) << " on the "
                          << programs_[i].backend << " backend";
    }
    return n;
}

bool Rental::waitBells(int n) {
    for (const Program &p : programs_)
        if (!waitUntil([&] { return bellsOf(p) >= n; }, std::chrono::seconds(10))) return false;
    return true;
}

bool Rental::ended(Program &p, std::chrono::milliseconds timeout) {
    return p.session->waitFor(kEnded, timeout);
}

bool Rental::quit() {
    // ESC closes the open submenu, if any, then the top menu ends the program.
    for (int level = 0; level < 3; ++level) {
        // Programs that have already ended get no further key, as one may need fewer ESCs than the
        // limit of three.
        for (Program &p : programs_)
            if (!ended(p, std::chrono::milliseconds(0))) p.session->keys({"Escape"});
        bool all = true;
        // ended() stands before `all` so that it is called for every program, even after one has
        // turned out to be still running.
        for (Program &p : programs_) all = ended(p, std::chrono::milliseconds(1500)) && all;
        if (all) return exitStatus() == 0;
    }
    return false;
}

int Rental::statusOf(Program &p) {
    if (!ended(p, std::chrono::seconds(10))) return -1;
    for (const std::string &line : p.session->screen()) {
        size_t at = line.find(kEnded);
        // In "RENTAL EXIT STATUS 0" the marker is 19 characters long, so atoi starts at the digit.
        // A program killed by a signal shows as the shell reports it, 128 plus the signal number.
        if (at != std::string::npos) return std::atoi(line.c_str() + at + std::strlen(kEnded));
    }
    return -1;
}

int Rental::exitStatus() {
    const int status = statusOf(programs_.front());
    for (size_t i = 1; i < programs_.size(); ++i) {
        const int other = statusOf(programs_[i]);
        if (other != status) {
            ADD_FAILURE() << "exit status " << status << " on the files backend, " << other << " on the "
                          << programs_[i].backend << " backend:\n"
                          << screenText();
            // A disagreement also yields -1, which makes quit() return false.
            return -1;
        }
    }
    return status;
}

int Rental::pidOf(Program &p) {
    std::string out;
    // pane_pid is the process tmux started in the pane, normally the shell that runs the command
    // line.
    runCommand({"tmux", "-L", p.session->socket(), "display-message", "-p", "-t", "t", "#{pane_pid}"}, &out);
    int shell = std::atoi(out.c_str());
    std::ifstream comm("/proc/" + std::to_string(shell) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The pane's process may be the program itself, if the shell was replaced by it; then there is
    // no child to look up.
    if (name == "rental") return shell;
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    // Stays 0 when the list is empty or can't be read; otherwise the shell's first child is taken.
    int child = 0;
    children >> child;
    return child;
}

int Rental::programPid() {
    return pidOf(programs_.front());
}

std::string Rental::screenText() {
    auto text = [](Program &p) {
        std::string s;
        for (const std::string &line : p.session->screen()) s += line + "\n";
        return s;
    };
    const std::string first = text(programs_.front());
    std::string s = first;
    for (size_t i = 1; i < programs_.size(); ++i) {
        const std::string other = text(programs_[i]);
        // Another program's screen is added only when it differs, so messages stay short while the
        // screens agree.
        if (other != first) s += "--- on the " + programs_[i].backend + " backend:\n" + other;
    }
    return s;
}

}  // namespace vnl::e2e
