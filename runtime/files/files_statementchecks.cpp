// files_statementchecks.cpp - the checks that stop a statement of a
// generated program before it reaches a record it does not have: a table
// entry outside the table, and no current record.
#include "files_internal.h"
#include "files_startup.h"

#include <string>

namespace vnl::files {

void norecord(int handle) {
    const char *name = filename(handle);
    fatal(("No current record in " + std::string(name ? name : "a data file") + "\n").c_str());
}

void freerecord(int handle, int32_t pos) {
    const char *name = filename(handle);
    fatal(("No record at position " + std::to_string(pos) + " in " +
           std::string(name ? name : "a data file") + "\n")
              .c_str());
}

}  // namespace vnl::files

extern "C" int32_t tableindex(int32_t index, int32_t count, const char *table) {
    if (index >= 0 && index < count) return index;
    vnl::files::fatal(
        ("Table " + std::string(table) + " has no entry " + std::to_string(index) + "\n").c_str());
}
