// screen_bench - bytes sent to the terminal per key, against the cells that
// changed (the least any terminal update can send) and against repainting
// the whole screen per key; and the time per key.
//
// The product's terminal layer (ncurses) writes to a pseudo-terminal of
// 80x25 with TERM=xterm; a feeder thread types a scripted session as the
// terminal's key sequences (menu moves, field edits, list scrolling through
// the list editor on real files) and a reader thread counts every byte the
// program writes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "files.h"
#include "platform.h"
#include "video.h"

int16_t fieldno;

namespace {

// --- the program under test: a menu, a form, a list ---

struct Parent {
    int32_t next, prev, childfirst, childlast;
};
struct Child {
    int32_t next, prev, parentptr, parentnext, parentprev, num;
    char name[20];
    uint16_t date;
    int16_t pad;
};

int childfile, parentfile;
Parent parent;
int32_t parentptr;
Child child, blankchild;
int32_t childptr;

char name[20], city[20];
int32_t count = 7;
double price = 12.5;
uint16_t when = BLANKDATE;

void form() {
    printtext(10, 5, "Name");
    printtext(10, 6, "City");
    printtext(10, 7, "Count");
    printtext(10, 8, "Price");
    printtext(10, 9, "Date");
    printstr(30, 5, name, 20);
    printstr(30, 6, city, 20);
    printint(30, 7, count, 6);
    printfloat(30, 8, price, 4, 2);
    printdate(30, 9, when);
    const int16_t keys = DF_RETURN | DF_DOWN | DF_UP | DF_ESC;
    for (int field = 0; field >= 0 && field < 5;) {
        switch (field) {
            case 0:
                editstr(name, 20, 30, 5, keys);
                break;
            case 1:
                editstr(city, 20, 30, 6, keys);
                break;
            case 2:
                editlong(&count, 6, 30, 7, keys);
                break;
            case 3:
                editfloat(&price, 4, 2, 30, 8, keys);
                break;
            default:
                editdate(&when, 30, 9, keys);
                break;
        }
        if (dir == DIR_ESC) break;
        field += dir == DIR_UP ? (field > 0 ? -1 : 0) : 1;
    }
}

void showchild() {
    printint(0, -1, child.num, 5);
    printstr(10, -1, child.name, 20);
    printdate(40, -1, child.date);
}

void editchild() {
    if (fieldno == 0)
        editstr(child.name, 20, 10, -1, 0xFFF & ~DF_LEFT);
    else
        editdate(&child.date, 40, -1, 0xFFF & ~DF_RIGHT);
}

void list(void (*edit)(void)) {
    printtext(0, 11, "Number    Name                          Date");
    scrolledit(childfile, &childptr, &child, offsetof(Child, parentptr), sizeof child, parentfile, parentptr,
               &parent, offsetof(Parent, childfirst), sizeof parent, &blankchild, 0, 2, showchild, edit, 0,
               13, 80, 12);
}
void browse() {
    list(nullptr);
}
void editlist() {
    list(editchild);
}

const execmenuitem kLists[] = {{"Browse", nullptr, browse}, {"Edit", nullptr, editlist}, {}};
const execmenuitem kTop[] = {{"Form", nullptr, form},
                             {"Lists", kLists, nullptr},
                             {"Other one", nullptr, form},
                             {"Another", nullptr, form},
                             {}};

void makedata(int children) {
    childfile = opencreate("child.dat");
    parentfile = opencreate("parent.dat");
    miscfile = open("misc.dat", O_CREAT | O_TRUNC | O_RDWR, 0644);
    mblank3();
    mblank3();
    std::memset(&parent, 0xFF, sizeof parent);
    create(parentfile, &parentptr, &parent, sizeof parent, 12);
    std::memset(&blankchild, 0xFF, 20);
    blankchild.num = 0;
    std::memset(blankchild.name, ' ', 20);
    blankchild.date = BLANKDATE;
    blankchild.pad = 0;
    for (int i = 1; i <= children; ++i) {
        child = blankchild;
        child.num = i;
        std::snprintf(child.name, sizeof child.name, "record %-12d", i);
        create(childfile, &childptr, &child, sizeof child, 0);
        reclink(childfile, childptr, &child.parentptr, offsetof(Child, parentptr), parentfile, parentptr,
                &parent.childfirst, offsetof(Parent, childfirst));
        Write(childfile, childptr, &child, sizeof child);
    }
    Write(parentfile, parentptr, &parent, sizeof parent);
    std::memset(name, ' ', 20);
    std::memset(city, ' ', 20);
}

// --- the keys, as xterm sends them in keypad mode ---

const std::string UP = "\033OA", DOWN = "\033OB", PGUP = "\033[5~", PGDN = "\033[6~", HOME = "\033OH",
                  END = "\033OF", RET = "\r", ESC = "\033", BS = "\177";

struct Script {
    std::vector<std::string> keys;
    void add(const std::string &k, int times = 1) {
        for (int i = 0; i < times; ++i) keys.push_back(k);
    }
    void type(const std::string &text) {
        for (char c : text) keys.push_back(std::string(1, c));
    }
};

// Each phase starts and ends in the top menu; the last ESC leaves it.
struct Phase {
    const char *name;
    Script keys;
};

std::vector<Phase> phases(int rounds) {
    Script menu, form, browse, edit;
    for (int r = 0; r < rounds; ++r) {
        menu.add(DOWN, 3);
        menu.add(UP, 3);
        menu.add(END);
        menu.add(HOME);
        menu.add("l");  // a submenu opened and closed
        menu.add(DOWN);
        menu.add(ESC);

        // The form: type into every field, move back up, leave.
        form.add("f");
        form.type("Smith and Sons");
        form.add(RET);
        form.type("Springfield");
        form.add(BS, 5);
        form.add(RET);
        form.type("1234");
        form.add(RET);
        form.type("99.5");
        form.add(RET);
        form.type("241291");
        form.add(UP, 2);
        form.add(DOWN);
        form.add(ESC);

        // Browse a long list: line by line, by pages, to the ends.
        browse.add("l");
        browse.add("b");
        browse.add(DOWN, 30);
        browse.add(PGDN, 4);
        browse.add(UP, 15);
        browse.add(PGUP, 2);
        browse.add(END);
        browse.add(HOME);
        browse.add(ESC);
        browse.add(ESC);

        // Edit in the list: a name, then down the rows editing dates.
        edit.add("l");
        edit.add("e");
        edit.type("changed");
        edit.add(RET);
        edit.type("010203");
        edit.add(DOWN, 14);
        edit.add(ESC);
        edit.add(ESC);
    }
    std::vector<Phase> all = {
        {"menu moves", menu}, {"form edits", form}, {"list browsing", browse}, {"list editing", edit}};
    for (auto &p : all) p.keys.add(ESC);
    return all;
}

double cputime() {
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the benchmark's phases, in order
int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const auto dir =
        std::filesystem::temp_directory_path() / ("vnl-screen-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    makedata(200);

    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return 1;
    }
    setenv("TERM", "xterm", 1);
    const int savedout = dup(STDOUT_FILENO);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);

    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[8192];
        while (!done) {
            struct pollfd p {
                master, POLLIN, 0
            };
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                bytes += static_cast<uint64_t>(n);
            else if (n < 0 && errno != EINTR)
                break;
        }
    });
    // Waits until the program's output has all been read.
    auto drained = [&] {
        uint64_t last = bytes;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (bytes == last) return;
            last = bytes;
        }
    };

    initvideo();
    typeahead(-1);  // every key's update is sent, none merged with the next

    // Standard output is the pseudo-terminal until the program ends: the
    // report goes to the original one.
    FILE *out = fdopen(savedout, "w");
    std::fprintf(out, "screen benchmark: %d rounds, TERM=xterm, 80x25 pseudo-terminal\n", rounds);
    std::fprintf(out, "%-14s %7s %9s %9s %11s %13s %9s\n", "phase", "keys", "bytes/key", "cells/key",
                 "bytes/cells", "bytes/repaint", "CPU us/key");
    std::fprintf(out, "%-14s %7s %9s %9s %11s %13s %9s\n", "", "", "", "(bound)", "(goal < 2)",
                 "(2000 cells)", "");
    double allkeys = 0, allbytes = 0, allcells = 0, allus = 0;
    for (const Phase &phase : phases(rounds)) {
        drained();
        const uint64_t startbytes = bytes;
        const vnl::platform::Counters before = vnl::platform::counters();
        std::thread feeder([&] {
            for (const auto &k : phase.keys.keys) {
                ssize_t ignored = write(master, k.data(), k.size());
                (void)ignored;
                // A lone ESC is told from a sequence by a pause after it.
                if (k == ESC) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            }
        });
        // CPU time of this thread: the program's own work per key, without
        // the time it spends waiting for the feeder.
        const double t0 = cputime();
        execmenu(kTop, -1, -1, 0, 0);
        const double t1 = cputime();
        const vnl::platform::Counters after = vnl::platform::counters();
        feeder.join();
        drained();
        const double keys = static_cast<double>(phase.keys.keys.size());
        const double read = static_cast<double>(after.syncs - before.syncs);
        const double b = static_cast<double>(bytes - startbytes);
        const double cells = static_cast<double>(after.cells - before.cells);
        const double us = (t1 - t0) * 1e6;
        if (read != keys) std::fprintf(out, "%s: %0.f keys sent, %0.f read\n", phase.name, keys, read);
        std::fprintf(out, "%-14s %7.0f %9.1f %9.1f %11.2f %13.4f %9.1f\n", phase.name, keys, b / keys,
                     cells / keys, b / cells, b / (2000.0 * keys), us / keys);
        allkeys += keys;
        allbytes += b;
        allcells += cells;
        allus += us;
    }
    std::fprintf(out, "%-14s %7.0f %9.1f %9.1f %11.2f %13.4f %9.1f\n", "all", allkeys, allbytes / allkeys,
                 allcells / allkeys, allbytes / allcells, allbytes / (2000.0 * allkeys), allus / allkeys);
    std::fflush(out);
    done = true;
    reader.join();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
