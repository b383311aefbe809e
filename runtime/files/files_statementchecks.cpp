// files_statementchecks.cpp - the checks that stop a statement of a
// generated program before it reaches a record it does not have: a table
// entry outside the table, no current record, a freed record.
#include "files_internal.h"
#include "files_startup.h"

#include <string>

namespace vnl::files {

void norecord(int handle) {
    const char *name = filename(handle);
    stop(Fault::norecord, name ? name : "a data file");
}

void freerecord(int handle, int32_t pos) {
    const char *name = filename(handle);
    stop(Fault::freerecord, std::to_string(pos).c_str(), name ? name : "a data file");
}

}  // namespace vnl::files

extern "C" int32_t tableindex(int32_t index, int32_t count, const char *table) {
    if (index >= 0 && index < count) return index;
    vnl::stop(vnl::Fault::notableentry, table, std::to_string(index).c_str());
}
