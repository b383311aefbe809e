// statements_fixture.h - procedure bodies translated inside one fixed
// description, for the tests of the statement compiler.
//
// Every case is the body of the procedure p (with optional local
// declarations) placed after the globals, files and the empty procedure
// helper of kPrelude.  A valid case gives the exact C text of p; an error
// case gives the messages, whose line numbers count from the body's first
// line (line 0 of the body).  As for every message of vnl, the line is that
// of the look-ahead character: a message about the last token of a line
// carries the number of the next line.
#ifndef VNL_GENERATOR_TESTS_STATEMENTS_FIXTURE_H
#define VNL_GENERATOR_TESTS_STATEMENTS_FIXTURE_H

#include <ostream>
#include <string>
#include <vector>

namespace stmt {

extern const char *const kPrelude;

struct Case {
    std::string name;
    std::string body;
    std::string function = "";  // C lines of p between "{" and "}", each "\n\t..."
    std::string messages = "";  // exact messages after the banner
    int status = 0;
    std::string locals = "";  // declarations between "p" and "{"
};

std::ostream &operator<<(std::ostream &os, const Case &c);

// Source line of the body's line n.
int line(int n);
// "Error <line>: <message>\n" and "Warning <line>: <message>\n", the line
// counted from the body's first line.
std::string err(int n, const std::string &message);
std::string warn(int n, const std::string &message);

// The whole description of a case, its procedure called name.
std::string source(const Case &c, const std::string &name = "p");

// Runs vnl on the case and checks status, messages, the exact text of p and
// that an error leaves no output behind (golden::check).
void check(const Case &c);

// Runs vnl on a source, then compiles its C text with "vnlc -c" against the
// runtime headers.  Returns vnlc's exit status; output gets vnl's messages
// and the compiler's diagnostics.
int compile(const std::string &source, std::string &output);

// The tables of cases, one per group of statements; the compile test runs
// every valid case of all of them.
const std::vector<Case> &expressioncases();
const std::vector<Case> &controlcases();
const std::vector<Case> &recordcases();
const std::vector<Case> &screencases();

}  // namespace stmt

#endif
