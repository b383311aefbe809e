// The guard against a data directory written with another record layout.
#pragma once

#include <string>

extern "C" {

// Set by a program built from a description: the text of the layout file
// (first line "vnl data layout 1", then "<file> <fingerprint>" per file).
// Weak: a program built without it runs unguarded.
extern const char vnl_layout_fingerprint[] __attribute__((weak));

// Compares the program's layout with the layout file of the current
// directory ("layout.txt"); writes that file when the directory has none.
// On a difference prints which file changed and exits with status 1 before
// anything is written.
void vnl_layout_guard(void);
}

namespace vnl::compat {

inline constexpr const char *kLayoutFile = "layout.txt";

// The first file whose line differs between the two layout texts ("" when
// none does): a file missing from either text counts as changed.
std::string changedfile(const std::string &program, const std::string &directory);

}  // namespace vnl::compat
