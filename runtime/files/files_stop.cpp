// files_stop.cpp - the one fatal stop of the runtime (stop.h) and the table
// of its messages. The data module owns it because a stop must leave the
// data as the last key wait left it: the unit in progress is dropped before
// anything is printed.

#include "stop.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "files_backend.h"
#include "files_mapfault.h"

namespace vnl {

namespace {

struct Message {
    Fault fault;
    bool toerror;        // standard error instead of standard output
    const char *format;  // %s: the arguments in order
};

// The messages, as users and their reports know them.
constexpr Message kMessages[] = {
    {Fault::readerror, false, "Read Error\n"},
    {Fault::writeerror, false, "Write Error\n"},
    {Fault::diskfull, false,
     "Write Error\nThe disk is full: the changes since the last key were not saved.\n"},
    {Fault::miscwrite, false, "Error writing to file misc.dat\n"},
    {Fault::damaged, false, "Damaged data file %s: %s.\n%s"},
    {Fault::cannot, false, "%s %s: %s\n"},
    {Fault::cantcreate, false, "Can't create file %s.\n"},
    {Fault::linktomissing, false, "cannot create %s: it is a link to a missing file\n"},
    {Fault::fileinuse, false, "The data file %s is in use by another program.\n"},
    {Fault::miscmissing, false, "misc.dat is missing while the data files hold records.\n"},
    {Fault::datadirinuse, false, "The data files in this directory are in use by another program.\n"},
    {Fault::datadirlock, false, "cannot lock the data directory: %s\n"},
    {Fault::otherlayout, false,
     "The data files in this directory have another layout of file '%s'.\n"
     "Nothing was written. vnldata migrate carries them over to this program.\n"},
    {Fault::assertion, true, "Assertion failure: '%s' on line %s in file '%s'\n"},
    {Fault::outofmemory, false, "Out of memory"},
    {Fault::keyboardended, true, "Keyboard input ended\n"},
    {Fault::terminalunusable, true, "Cannot use the terminal (TERM=%s).\n"},
    {Fault::terminalproblem, true, "%s"},
    {Fault::serverlost, false,
     "lost the connection to the database server %s: the changes since the last key were not saved.\n"},
    {Fault::backendrefused, false, "%s"},
    {Fault::journalrefused, false,
     "The journal %s is refused: %s.\n"
     "Nothing was changed. Move it aside only if no program ended in the middle of a change.\n"},
    {Fault::journalnotregular, false, "Can't create file %s: it is not a regular file.\n"},
    {Fault::notdatafile, false, "Write Error\n%s is not a data file of its directory.\n"},
    {Fault::unittoolarge, false, "Write Error\nThe changes since the last key are too large.\n"},
    {Fault::cannotwrite, false,
     "Cannot write %s: %s.\nThe program would lose every change; nothing was changed.\n"},
    {Fault::linkeddatafile, false,
     "cannot open %s: it is a symbolic link; a data file must lie in the directory itself\n"},
};

// The tools' own words for some faults (reword()).
struct Rewording {
    Fault fault;
    const char *text;
};
Rewording reworded[8];
int rewordings = 0;

const Message &messagefor(Fault fault) {
    for (const Message &m : kMessages)
        if (m.fault == fault) return m;
    return kMessages[0];
}

const char *formatof(Fault fault) {
    for (int i = 0; i < rewordings; ++i)
        if (reworded[i].fault == fault && reworded[i].text) return reworded[i].text;
    return messagefor(fault).format;
}

// The system's reason as a message continues it: "permission denied" (a
// first capital lowered unless the word is an abbreviation).
std::string continued(const char *reason) {
    std::string s = reason;
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] + 'a' - 'A');
    return s;
}

void (*restorer)() = nullptr;

}  // namespace

const char *faulttext(Fault fault, const char *a, const char *b, const char *c) {
    static std::string text;
    std::string args[3] = {a ? a : "", b ? b : "", c ? c : ""};
    // The reason of a failed system call ends the message.
    if (fault == Fault::cannot) args[2] = continued(args[2].c_str());
    if (fault == Fault::datadirlock) args[0] = continued(args[0].c_str());
    if (fault == Fault::cannotwrite) args[1] = continued(args[1].c_str());
    text.clear();
    int next = 0;
    for (const char *p = formatof(fault); *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < 3) text += args[next++];
            ++p;
        } else {
            text += *p;
        }
    }
    return text.c_str();
}

void onstop(void (*restoreterminal)(), void (*restoreinsignal)()) {
    restorer = restoreterminal;
    files::mapfault::install(restoreinsignal);
}

void stop(Fault fault, const char *a, const char *b, const char *c) {
    const std::string text = faulttext(fault, a, b, c);
    std::fflush(stdout);
    if (restorer) restorer();
    files::backend().discard();
    FILE *to = messagefor(fault).toerror ? stderr : stdout;
    std::fputs(text.c_str(), to);
    std::fflush(to);
    std::exit(1);
}

void reword(Fault fault, const char *text) {
    for (int i = 0; i < rewordings; ++i)
        if (reworded[i].fault == fault) {
            reworded[i].text = text;
            return;
        }
    if (rewordings < static_cast<int>(std::size(reworded))) reworded[rewordings++] = {fault, text};
}

void stopnow(Fault fault, const char *a) {
    const std::string text = faulttext(fault, a);
    std::fflush(stdout);
    if (restorer) restorer();
    FILE *to = messagefor(fault).toerror ? stderr : stdout;
    std::fputs(text.c_str(), to);
    std::fflush(to);
    std::_Exit(1);
}

}  // namespace vnl
