// Drives the rental program in tmux the way a person uses it, on a data
// directory of its own.
#pragma once

#include "e2e_datafiles.h"
#include "temp_dir.h"
#include "tmux_session.h"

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

class Rental {
  public:
    // Starts rental in `dir` (a shell command line may wrap it: `wrapper`
    // gets the quoted program path in place of {}).
    explicit Rental(const std::filesystem::path &dir, const std::string &wrapper = "{}");

    test::TmuxSession &tmux() { return *session_; }

    // Waits for the top menu.
    bool atTopMenu();
    // Chooses an item by its hotkeys (e.g. "V", "A") and waits for the
    // procedure's first prompt (`prompt` at (10, 5)).
    void choose(const std::string &top, const std::string &item, const std::string &prompt);
    // Waits until the submenu shows again after a procedure.
    void backInMenu(const std::string &itemText);

    void type(const std::string &text) { session_->type(text); }
    void keys(const std::vector<std::string> &names) { session_->keys(names); }
    bool waitAt(int col, int row, const std::string &text) { return session_->waitForAt(col, row, text); }
    bool waitFor(const std::string &text) { return session_->waitFor(text); }
    std::string at(int col, int row, int len) { return session_->at(col, row, len); }

    // Bells rung so far, and a wait for the count to reach `n`.
    int bells();
    bool waitBells(int n);

    // ESC in the top menu; true when the program ended with status 0.
    bool quit();
    // Exit status once the program has ended (waits for it), -1 if it runs on.
    int exitStatus();

    // The process id of the program (the child of the pane's shell).
    int programPid();

    std::string screenText();

  private:
    std::unique_ptr<test::TmuxSession> session_;
    TempDir logDir_{"vnl-rental-log"};  // the bell log, outside the data directory
    std::filesystem::path bellLog_;
    std::filesystem::path dir_;
};

}  // namespace vnl::e2e
