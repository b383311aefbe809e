// repair.h - rebuilding what can be derived from the records of a data
// directory: record chains, free lists, indexes, parent/child chains.
#pragma once

#include "datadir.h"

namespace vnl::data {

struct RepairOptions {
    bool droporphans = false;
    std::string description;  // the text of the description, kept in the directory
};

// Gathers every record of the directory that is or may be live (on the
// chain forwards or backwards, in the index under its own key, or on no
// list at all), ties children to their parents by their parent position,
// and builds a new set of files from them. Prints what it did and every
// record it could not place. Returns the exit status (0 done, 2 error).
int repairdir(const Layout &l, const fs::path &dir, const RepairOptions &o);

}  // namespace vnl::data
