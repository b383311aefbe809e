// check.h - the check command: the runtime's integrity walk over a data
// directory, for the layout read from the description.
#pragma once

#include "datadir.h"
#include "files_check.h"
#include "walklayout.h"

namespace vnl::data {

// Walks the directory and prints one line per finding and a summary (with
// `after`, as the check ending a repair or migrate). Returns 0 when nothing
// is damaged (suspicious findings allowed), 1 otherwise.
int checkcommand(const Layout &l, const fs::path &dir, bool after = false);

// Whether the walk finds nothing at all, damaged or suspicious; prints
// nothing.
bool spotless(const Layout &l, const fs::path &dir);

}  // namespace vnl::data
