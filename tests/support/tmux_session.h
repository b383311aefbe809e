// A program running in a real pseudo-terminal, read by a real terminal
// emulator (tmux), for end-to-end tests.
//
// Each session gets its own tmux server (a private socket, `tmux -L`), so
// tests can run in parallel and never touch a user's tmux. The pane is
// exactly cols x rows with no status line, TERM is set explicitly, and the
// pane stays on screen after the program exits so its last screen and exit
// status can be read. Works without a controlling terminal or stdin.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vnl::test {

struct TmuxOptions {
    int cols = 80;
    int rows = 25;
    std::string term = "tmux-256color";      // TERM inside the pane
    std::string workdir;                     // empty: the current directory
    std::map<std::string, std::string> env;  // extra environment of the program
};

class TmuxSession {
  public:
    // Starts `command` (a shell command line) in a detached session.
    // Throws std::runtime_error when tmux cannot be started.
    explicit TmuxSession(const std::string &command, TmuxOptions options = {});
    ~TmuxSession();
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    // Sends tmux key names ("Up", "Escape", "F2", "BSpace", "Enter", "C-c",
    // "PPage", "Home", "IC", "DC", ...): each is translated by tmux into the
    // bytes the terminal of the pane sends for that key.
    void keys(const std::vector<std::string> &names);
    // Sends text literally, character by character.
    void type(const std::string &text);

    // Polls the screen until it contains `text` (anywhere) or the timeout
    // passes. Returns whether it was seen.
    bool waitFor(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Polls until `row` (0-based) starts with or equals `text` at `col`.
    bool waitForAt(int col, int row, const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Polls until the program has exited.
    bool waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The screen as exactly `rows` lines of exactly `cols` characters (UTF-8,
    // trailing blanks filled in).
    std::vector<std::string> screen();
    // One line of the screen.
    std::string row(int y);
    // One line with its attributes as SGR escape sequences (ESC [ 7 m for
    // reverse video, ...), as tmux reports them; trailing blanks dropped.
    std::string styledRow(int y);
    // The text of `len` cells from (col, row); only meaningful for ASCII.
    std::string at(int col, int row, int len);
    // Cursor position (col, row) and whether the cursor is shown.
    struct Cursor {
        int x;
        int y;
        bool visible;
    };
    Cursor cursor();

    // Resizes the pane (the program gets SIGWINCH).
    void resize(int cols, int rows);
    // The program's process: the pane's process, or its first child when the
    // pane runs a shell around the program.
    int programPid();
    // Sends a signal to the program.
    void signal(int sig);

    // Waits until `text` is no longer on the screen.
    bool waitGone(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // A tmux format expanded for the pane, e.g. "#{alternate_on}".
    std::string query(const std::string &format) { return display(format); }
    // The signal that ended the program (0 when it exited normally or runs).
    int exitSignal();

    // Whether the pane's process has ended.
    bool exited();
    // Exit status once it has exited (-1 otherwise, or when tmux did not
    // learn it: tmux occasionally misses the status of a program that ends
    // at once; a shell around the program that prints `$?` is reliable).
    int exitStatus();

    const std::string &socket() const { return socket_; }
    const std::string &socketPath() const { return socketPath_; }

  private:
    std::string tmux(const std::vector<std::string> &args, bool check = true);
    std::string display(const std::string &format);

    std::string socket_;
    std::string configPath_;
    std::string socketPath_;  // the server's socket file, removed with it
    TmuxOptions options_;
};

// Pads or cuts a UTF-8 line to `cols` characters.
std::string padLine(const std::string &line, int cols);

}  // namespace vnl::test
