// exchange.h - export of the live records to CSV or JSON, one file per
// record file, and import of such an export into a fresh data directory.
#pragma once

#include <string>
#include <vector>

#include "datadir.h"

namespace vnl::data {

enum class Format { csv, json };

// Column names of a file's export: the key, the fields in the order of the
// description, and per parent link "@<parent>" holding the parent's key (an
// unindexed parent: "#<row>", its row in the parent's export).
std::vector<std::string> columns(const File &f);

// Writes <file>.csv or <file>.json into `out` for each named file (all when
// `names` is empty). Returns 0, or 2 with the message printed.
int exportdir(const Layout &l, const DirImage &d, Format format, const fs::path &out,
              const std::vector<std::string> &names);

// Reads the export files in `from` into records for builddir; false with
// "<file> line N: what" in `why` (a value that does not fit, a key twice, a
// parent that is not there).
bool readexport(const Layout &l, Format format, const fs::path &from,
                std::map<std::string, std::vector<NewRecord>> &files, std::string &why);

}  // namespace vnl::data
