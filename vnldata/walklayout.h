// walklayout.h - the integrity walk's description of the files of a layout
// read from a description, and the schema of its named fields: used by
// vnldata and by vnlc, which writes both into the programs it builds.
#pragma once

#include "filelayout.h"
#include "files_check.h"
#include "files_schema.h"

namespace vnl::data {

files::WalkLayout walklayout(const layout::Layout &l);

files::Schema schemaof(const layout::Layout &l);

}  // namespace vnl::data
