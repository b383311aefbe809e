// The guard against a data directory written with another record layout.
#pragma once

#include <string>
#include <vector>

#include "message_wrap.h"

extern "C" {

// Set by a program built from a description: the text of the layout file
// (first line "vnl data layout 1", then "<file> <fingerprint>" per file).
// Weak: a program built without it runs unguarded.
extern const char vnl_layout_fingerprint[] __attribute__((weak));
// The description the program was built from, kept beside the layout file
// so that vnldata migrate can read the old layout later. Weak.
extern const char vnl_layout_description[] __attribute__((weak));
// The file name of that description ("rental.vnl"), for the messages. Weak.
extern const char vnl_layout_source[] __attribute__((weak));

// Before anything is written: completes or throws away a rewrite by vnldata
// that was cut short, then compares the program's layout with the layout
// file of the current directory ("layout.txt"). On a difference prints
// every file that changed, was added or removed, and exits with status 1.
// A layout file that is no regular file is refused the same way.
void vnl_layout_guard(void);

// After the start-up walk passed: a directory without a layout file gets
// the program's (and its description), since its files now fit it.
void vnl_layout_record(void);

// For the walk's refusal: a line saying that the directory has no layout
// file and may have been written by another description (null when the
// directory has one, or the program carries no layout).
const char *vnl_layout_unrecorded(void) __attribute__((weak));
}

namespace vnl::compat {

inline constexpr const char *kLayoutFile = "layout.txt";
inline constexpr const char *kDescriptionFile = "description.vnl";

// How each file differs between the program's layout text and the
// directory's: "'video' (changed)", "'tape' (added)" (only in the
// program's), "'old' (removed)" (only in the directory's); empty when
// they are the same.
std::vector<std::string> changedfiles(const std::string &program, const std::string &directory);

}  // namespace vnl::compat
