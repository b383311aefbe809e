// files_walklayout.h - the text form of the integrity walk's WalkLayout. vnlc
// writes it into a program it builds (the constant vnl_layout_walk), and the
// runtime reads it back at start to walk the program's data files:
//
//   vnl walk layout 1
//   file <name> <recordsize> <miscoff> <keyoffset> <keylength> <tablerecords>
//   link <parent> <child> <ptroffset> <nextoffset> <prevoffset> <firstoffset> <lastoffset>
//
// One line per file in misc.dat order (tablerecords 0: a record file), then
// one per parent/child chain; numbers in decimal, names without spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files_check.h"

namespace vnl::files {

inline constexpr const char *WALKLAYOUTHEADER = "vnl walk layout 1";

std::string walklayouttext(const WalkLayout &layout);

// The layout the text describes; nullopt when any line is malformed.
std::optional<WalkLayout> readwalklayout(const std::string &text);

}  // namespace vnl::files
