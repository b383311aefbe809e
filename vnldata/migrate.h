// migrate.h - carrying the records of a directory written by one description
// into the layout of a changed one.
#pragma once

#include "datadir.h"

namespace vnl::data {

struct MigrateOptions {
    bool truncate = false;  // cut text too long and clamp numbers too wide
};

// Matches files and fields by name: new fields blank, removed fields and
// files listed, a key taken from the field of the key's name, parent links
// kept where the new file still names the parent. Prints what it did; false
// with the reason when a value does not fit (without `truncate`) or the new
// layout cannot take the records (a key twice).
bool migraterecords(const Layout &from, const Layout &to, const DirImage &d, const MigrateOptions &o,
                    std::map<std::string, std::vector<NewRecord>> &files, std::string &why);

}  // namespace vnl::data
