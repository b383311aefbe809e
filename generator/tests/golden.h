// golden.h - runs the real vnl executable on a small description in a
// fresh temporary directory and compares what it produced.
//
//   golden::Result r = golden::run(source);          // vnl app  (app.vnl)
//   r.status, r.messages (stdout without the banner), r.files["app.c"]
//
//   golden::Case is one row of a table; golden::check(row) runs it and
//   checks status, messages, the exact C text or the fragments, and that an
//   error leaves no output file behind.
#ifndef VNL_GENERATOR_TESTS_GOLDEN_H
#define VNL_GENERATOR_TESTS_GOLDEN_H

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace golden {

extern const char *const kBanner;  // first line vnl prints

struct Result {
    int status = -1;                           // exit status (-1: killed by a signal)
    std::string output;                        // everything vnl wrote to stdout
    std::string messages;                      // output without the banner line
    std::map<std::string, std::string> files;  // files after the run, source excluded
    std::string source;                        // the source file's contents after the run
};

// Writes source as sourcename into a new temporary directory, calls
// prepare(dir) if given, runs "vnl <args...>" there (a hang is killed after
// 20 s) and collects the rest.  Directories in it are left out of files.
Result run(const std::string &source, const std::vector<std::string> &args = {"app"},
           const std::string &sourcename = "app.vnl",
           const std::function<void(const std::string &dir)> &prepare = nullptr);

// Pieces of generated text that most cases share.
std::string includes();                              // the seven include lines
std::string globals(const std::string &decls = "");  // decl lines + fieldno + empty line
std::string emptymenu();                             // execmenuitem menu[] with only 0
// The main program; opens: its open lines, inits: its misc.dat lines (each
// line given without indentation and without line feed).
std::string mainprogram(const std::vector<std::string> &opens = {},
                        const std::vector<std::string> &inits = {});

struct Case {
    std::string name = {};
    std::string source = {};
    int status = 0;
    std::string messages = {};                // exact, after the banner
    std::string c = {};                       // exact app.c, when not empty
    std::vector<std::string> fragments = {};  // each must occur in app.c
    std::vector<std::string> absent = {};     // none may occur in app.c
};

std::ostream &operator<<(std::ostream &os, const Case &c);

// Runs one case and reports every difference through gtest.
void check(const Case &c);

}  // namespace golden

#endif
