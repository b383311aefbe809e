// platform_term.cpp - the cell grid on a real terminal, through ncurses.
//
// The grid is copied to ncurses' screen cell by cell where it changed since
// the last key wait, and ncurses sends only what differs from what the
// terminal shows. Keys are decoded through terminfo.
//
// While the screen is in use ncurses writes to its own handle on the
// terminal, and standard output and standard error are collected aside: the
// messages of a fatal stop ("Read Error", assertion reports) would otherwise
// be drawn over the screen and vanish with it. When the terminal is put back
// (exit, fatal stop, any signal that ends the program) what was collected
// is written out on the restored terminal.
//
// This file does not include video.h: `beep` here is ncurses' own.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "cp437.h"
#include "files_backend.h"
#include "platform.h"
#include "stop.h"
#include "term_keys.h"
#include "video_internal.h"

namespace vnl::platform {
namespace {

using video::grid;
using video::kCells;
using video::kCols;
using video::kRows;

struct Terminal {
    bool active = false;
    bool toosmall = false;
    bool redrawall = true;
    int cursorshown = -1;  // curs_set state sent last
    uint16_t shown[kCells] = {};
    // Saved at start for the signal handler, which may only make system calls.
    struct termios modes {};
    bool havemodes = false;
    char reset[256] = {};
    size_t resetlen = 0;
    FILE *out = nullptr;  // ncurses' handle on the terminal
    int ttyfd = -1;
    // Standard output and error while the screen is in use.
    struct Aside {
        int fd;          // 1 or 2
        int saved = -1;  // the original, to put back
        int kept = -1;   // what was written meanwhile
    } aside[2] = {{STDOUT_FILENO}, {STDERR_FILENO}};
};

Terminal term;
Counters counted;

void appendcap(const char *name) {
    const char *s = tigetstr(const_cast<char *>(name));
    if (!s || s == reinterpret_cast<const char *>(-1)) return;
    const size_t n = std::strlen(s);
    if (term.resetlen + n >= sizeof term.reset) return;
    std::memcpy(term.reset + term.resetlen, s, n);
    term.resetlen += n;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_report_fd(void *fd);
// Sanitizer reports end the program at once, with no chance to write out
// what was set aside: they go to the original standard error.
void reportto(int fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
}
#else
void reportto(int) {}
#endif

int keepfile() {
    int fd = memfd_create("vnl-output", MFD_CLOEXEC);
    if (fd < 0) {
        FILE *f = std::tmpfile();
        fd = f ? dup(fileno(f)) : -1;
        if (f) std::fclose(f);
    }
    return fd;
}

void setaside() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (auto &a : term.aside) {
        a.kept = keepfile();
        if (a.kept < 0) continue;
        a.saved = dup(a.fd);
        dup2(a.kept, a.fd);
    }
    if (term.aside[1].saved >= 0) reportto(term.aside[1].saved);
}

// Puts standard output and error back and writes out what was kept.
// Async-signal-safe (system calls only).
void putback() {
    reportto(STDERR_FILENO);
    for (auto &a : term.aside) {
        if (a.saved < 0) continue;
        dup2(a.saved, a.fd);
        close(a.saved);
        a.saved = -1;
        char buf[1024];
        off_t at = 0;
        ssize_t n;
        while ((n = pread(a.kept, buf, sizeof buf, at)) > 0) {
            at += n;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(a.fd, buf + done, static_cast<size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
        }
        close(a.kept);
        a.kept = -1;
    }
}

void stop() {
    if (!term.active) return;
    term.active = false;
    endwin();
    std::fflush(stdout);
    std::fflush(stderr);
    putback();
}

// Async-signal-safe: the strings and modes were prepared at start.
// A signal that asks the program to end waits for the file operation in
// progress, so that no data file is left half written; the files module
// raises it again when the operation ends. SIGABRT comes from the program
// itself and ends it at once.
// Signals that end the program. The first ones come from outside and wait
// for the file operation in progress; the faults and SIGABRT come from the
// program itself and end it at once (it cannot go on from there).
// Every signal whose default action ends the process is one of the two
// lists or a real-time signal (handled as the first list is), but SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which the program ignores (a
// file-size limit is a short write).
constexpr int kDeferredSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                                    SIGPIPE, SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

bool isfault(int sig) {
    for (int f : kFaultSignals)
        if (f == sig) return true;
    return false;
}

// Puts the terminal back and writes out what was set aside, before the
// program ends at once. Async-signal-safe: the strings and modes were
// prepared at start.
void restore() {
    if (!term.active) return;
    term.active = false;
    ssize_t ignored = write(term.ttyfd, term.reset, term.resetlen);
    (void)ignored;
    if (term.havemodes) tcsetattr(STDIN_FILENO, TCSANOW, &term.modes);
    putback();
}

void onsignal(int sig) {
    if (!isfault(sig) && files::defersignal(sig)) return;
    restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The 8-bit character set of the locale the program was started in, for
// the keys typed (nullptr: UTF-8 or plain ASCII).
locale_t typedset = nullptr;

char32_t fromtypedset(unsigned char byte) {
    const locale_t was = uselocale(typedset);
    const char c = static_cast<char>(byte);
    wchar_t w = 0;
    std::mbstate_t state{};
    const size_t n = std::mbrtowc(&w, &c, 1, &state);
    uselocale(was);
    return n == 1 ? static_cast<char32_t>(w) : 0;
}

term::InputDecoder decoder;

void chooselocale() {
    std::setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    if (!utf8 && codeset && std::strcmp(codeset, "ANSI_X3.4-1968") != 0 && !typedset) {
        const char *name = std::setlocale(LC_CTYPE, nullptr);
        typedset = newlocale(LC_CTYPE_MASK, name ? name : "", static_cast<locale_t>(nullptr));
    }
    decoder = term::InputDecoder(typedset ? fromtypedset : nullptr);
    // The code page's characters are sent as UTF-8, which every terminal in
    // use understands; a plain C locale would reduce them to '?'.
    if (!utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
}

attr_t attributes(uint8_t attr) {
    attr_t a = A_NORMAL;
    if (attr & 0x70) a |= A_REVERSE;  // a lit background: reverse video
    if (attr & 0x08) a |= A_BOLD;
    return a;
}

void drawcell(int n) {
    const uint16_t cell = grid[n];
    const uint8_t ch = cell & 0xFF;
    const attr_t a = attributes(static_cast<uint8_t>(cell >> 8));
    const cchar_t *line = nullptr;
    switch (ch) {
        case cp437::kBoxTopLeft:
            line = WACS_ULCORNER;
            break;
        case cp437::kBoxHorizontal:
            line = WACS_HLINE;
            break;
        case cp437::kBoxTopRight:
            line = WACS_URCORNER;
            break;
        case cp437::kBoxVertical:
            line = WACS_VLINE;
            break;
        case cp437::kBoxBottomLeft:
            line = WACS_LLCORNER;
            break;
        case cp437::kBoxBottomRight:
            line = WACS_LRCORNER;
            break;
        default:
            break;
    }
    cchar_t cc;
    if (line) {
        cc = *line;
        cc.attr |= a;
    } else {
        wchar_t text[2] = {static_cast<wchar_t>(cp437::tounicode(ch)), L'\0'};
        setcchar(&cc, text, a, 0, nullptr);
    }
    mvadd_wch(n / kCols, n % kCols, &cc);
}

void showcursor(int visible) {
    if (visible == term.cursorshown) return;
    curs_set(visible);
    term.cursorshown = visible;
}

void toosmallmessage() {
    erase();
    mvprintw(0, 0, "This program needs a terminal of %d columns and %d rows.", kCols, kRows);
    mvprintw(1, 0, "This one has %d columns and %d rows: please enlarge it.", COLS, LINES);
    showcursor(0);
    refresh();
}

// Shows the grid and the cursor; only cells that changed are handed on.
void sync() {
    const bool small = COLS < kCols || LINES < kRows;
    if (small) {
        term.toosmall = true;
        toosmallmessage();
        return;
    }
    if (term.toosmall) {
        term.toosmall = false;
        term.redrawall = true;
    }
    if (term.redrawall) {
        erase();
        clearok(curscr, TRUE);
    }
    ++counted.syncs;
    for (int n = 0; n < kCells; ++n)
        if (term.redrawall || grid[n] != term.shown[n]) {
            if (grid[n] != term.shown[n]) ++counted.cells;
            drawcell(n);
            term.shown[n] = grid[n];
        }
    term.redrawall = false;
    const auto &c = video::cursorpos;
    if (c.x >= 0 && c.x < kCols && c.y >= 0 && c.y < kRows) {
        move(c.y, c.x);
        showcursor(1);
    } else {
        showcursor(0);
    }
    refresh();
}

}  // namespace

void start() {
    if (term.active) return;
    chooselocale();
    term.havemodes = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &term.modes) == 0;
    std::fflush(stdout);
    if (!term.out) {
        term.ttyfd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        term.out = term.ttyfd >= 0 ? fdopen(term.ttyfd, "w") : nullptr;
    }
    // Before newterm: ncurses puts handlers of its own on SIGINT and SIGTERM
    // that are still at their default, and those end the program with
    // status 1 without restoring what was set aside.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(stop);
        // A signal the program was started to ignore stays ignored.
        for (int sig : kDeferredSignals)
            if (std::signal(sig, onsignal) == SIG_IGN) std::signal(sig, SIG_IGN);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            if (std::signal(sig, onsignal) == SIG_IGN) std::signal(sig, SIG_IGN);
        for (int sig : kFaultSignals) std::signal(sig, onsignal);
        // A SIGBUS on a mapped data file ends the program as a read error
        // does; every other one still comes to onsignal.
        vnl::onstop(stop, restore);
    }
    static SCREEN *screen = nullptr;
    if (screen) {  // started again after a stop: ncurses resumes on refresh
        setaside();
        term.active = true;
        term.redrawall = true;
        term.cursorshown = -1;
        return;
    }
    if (!term.out || !(screen = newterm(nullptr, term.out, stdin))) {
        const char *name = std::getenv("TERM");
        vnl::stop(vnl::Fault::terminalunusable, name ? name : "");
    }
    appendcap("sgr0");
    appendcap("cnorm");
    appendcap("rmkx");
    appendcap("rmcup");
    setaside();
    term.active = true;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    term::inputmodes();
    term.redrawall = true;
    term.cursorshown = -1;
}

Key waitkey() {
    if (!term.active) start();
    for (;;) {
        sync();
        errno = 0;
        const int c = wgetch(stdscr);
        if (c == ERR) {
            if (errno == EINTR) continue;
            // The keyboard is gone (end of input, hang-up): nothing more
            // can be typed, so the program ends.
            vnl::stop(vnl::Fault::keyboardended);
        }
        if (c == KEY_RESIZE) {
            term.redrawall = true;
            continue;
        }
        // Bytes are put together into characters here rather than by the
        // terminal library, which stalls on a byte that is not UTF-8.
        Key key{};
        const bool complete = term::decodeinput(c, decoder, key);
        if (term.toosmall || !complete) continue;
        return key;
    }
}

Counters counters() {
    return counted;
}

void ringbell() {
    if (term.active) {
        ::beep();
    } else {
        std::fputc('\a', stdout);
        std::fflush(stdout);
    }
}

}  // namespace vnl::platform

// Why this terminal cannot show the screen, or nullptr: standard input and
// output must both be a terminal, and its type must place the cursor.
extern "C" const char *vnl_terminal_problem(void) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return "This program needs a terminal: its standard input and output must both be one.\n";
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
        return "This terminal type is not known (check TERM).\n";
    const char *cup = tigetstr(const_cast<char *>("cup"));
    const bool places = cup && cup != reinterpret_cast<const char *>(-1);
    const bool hardcopy = tigetflag(const_cast<char *>("hc")) > 0 || tigetflag(const_cast<char *>("gn")) > 0;
    del_curterm(cur_term);
    if (!places || hardcopy) return "This terminal cannot place the cursor (check TERM).\n";
    return nullptr;
}
