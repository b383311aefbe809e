// walklayout.h - the integrity walk's description of the files of a layout
// read from a description: used by vnldata's check and by vnlc, which writes
// it into the programs it builds.
#pragma once

#include "filelayout.h"
#include "files_check.h"

namespace vnl::data {

files::WalkLayout walklayout(const layout::Layout &l);

}  // namespace vnl::data
