// Drives the rental program in tmux the way a person uses it, on a data
// directory of its own, and with a server side set (e2e_backends.h) also
// on a PostgreSQL database: the same program started beside it gets the same
// keys and must show the same screens.
#pragma once

#include "e2e_datafiles.h"
#include "temp_dir.h"
#include "tmux_session.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vnl::e2e {

// Record layouts of the rental files.
extern const RecordFile kVideo, kCustomer, kTransaction;
extern const ChildLink kCustomerTransactions;

// Member offsets, as the data files hold them.
namespace video_at {
constexpr int title = 8, released = 28, charge = 30, instock = 38, copies = 39, category = 40;
}
namespace customer_at {
constexpr int account = 8, first = 28, last = 32, address3 = 36, address2 = 56, address1 = 76, fullname = 96;
}
namespace transaction_at {
constexpr int customerptr = 8, customernext = 12, customerprev = 16, kind = 20, transdate = 22, film = 24;
}

using vnl::test::TempDir;

// Runs `argv` without a shell; returns the exit status (-1 if killed).
int runCommand(const std::vector<std::string> &argv, std::string *output = nullptr,
               const std::string &workdir = {});

std::string shellQuote(const std::string &s);

// Pads a text field to its length with blanks, as the files hold it.
std::string padded(const std::string &s, size_t len);

// Packed date as the files hold it.
uint16_t packedDate(int day, int month, int year);

// The databases of the programs Rental starts beside the ones on data
// directories, one for each data directory.
class ServerSide {
  public:
    virtual ~ServerSide() = default;
    // The conninfo (VNL_DATABASE) of the database that goes with `dir`.
    virtual std::string conninfo(const std::filesystem::path &dir) = 0;
    // The programs on `dir` and on its database have ended.
    virtual void ended(const std::filesystem::path &dir) = 0;
};

// The server side of every Rental started from now on; nullptr (the
// default): the program runs on its data directory alone.
void setServerSide(ServerSide *side);

class Rental {
  public:
    // Starts rental in `dir` (a shell command line may wrap it: `wrapper`
    // gets the quoted program path in place of {}), and with a server side
    // set, the same on the directory's database.
    explicit Rental(const std::filesystem::path &dir, const std::string &wrapper = "{}");
    // Ends the programs still running; with a server side, waits for both
    // to end and tells it.
    ~Rental();
    Rental(const Rental &) = delete;
    Rental &operator=(const Rental &) = delete;

    // The terminal of the program on the data directory.
    test::TmuxSession &tmux() { return *programs_.front().session; }

    // Waits for the top menu.
    bool atTopMenu();
    // Chooses an item by its hotkeys (e.g. "V", "A") and waits for the
    // procedure's first prompt (`prompt` at (10, 5)).
    void choose(const std::string &top, const std::string &item, const std::string &prompt);
    // Waits until the submenu shows again after a procedure.
    void backInMenu(const std::string &itemText);

    // Keys go to every program. A wait holds when the directory's program
    // shows the text and the other one comes to show the very same screen
    // (the cursor waits: the same cursor too); a screen of its own is a test
    // failure that names the rows that differ.
    void type(const std::string &text);
    void keys(const std::vector<std::string> &names);
    bool waitAt(int col, int row, const std::string &text);
    bool waitFor(const std::string &text);
    bool waitCursor(int col, int row);
    // The text on the directory's program's screen; the other program must
    // come to show the same (a test failure if it does not).
    std::string at(int col, int row, int len);

    // Bells rung so far (the same count on every program), and a wait for
    // the count to reach `n`.
    int bells();
    bool waitBells(int n);

    // ESC in the top menu; true when the program ended with status 0.
    bool quit();
    // Exit status once the program has ended (waits for it), -1 if it runs on.
    int exitStatus();

    // The process id of the program on the data directory (the child of
    // the pane's shell).
    int programPid();

    // The directory's program's screen, and the other one's when it differs.
    std::string screenText();

  private:
    struct Program {
        std::string backend;  // "files" or "server", for messages
        std::unique_ptr<test::TmuxSession> session;
        std::filesystem::path bellLog;
    };
    void start(const std::string &backend, const std::string &command, test::TmuxOptions options);
    bool sameScreens();
    static int bellsOf(const Program &p);
    static int pidOf(Program &p);
    static bool ended(Program &p, std::chrono::milliseconds timeout);
    static int statusOf(Program &p);

    std::vector<Program> programs_;
    TempDir logDir_{"vnl-rental-log"};    // the bell logs, outside the data directory
    std::unique_ptr<TempDir> serverDir_;  // the working directory of the program on the database
    ServerSide *server_ = nullptr;
    std::filesystem::path dir_;
};

}  // namespace vnl::e2e
