// The layout a built program carries: the fingerprint of the data files it
// was built for, so that it refuses a directory written with another layout,
// the layout its integrity walk at start reads the files with, and the schema
// of its named fields for a backend that keeps them as columns.
#pragma once

#include <string>

namespace vnlc {

// C text defining vnl_layout_fingerprint, vnl_layout_walk and
// vnl_layout_schema from the files
// section of the description at `vnlpath`; empty when the description cannot
// be read (vnl has reported its errors by then).
std::string fingerprintdefinition(const std::string &vnlpath);

}  // namespace vnlc
