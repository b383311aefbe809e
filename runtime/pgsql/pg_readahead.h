// pg_readahead.h - the statement that reads a record and, with it, the
// records that follow and precede it along each chain it is on: the file's
// chain and the chain under each parent. The reads a list-editor screen or a
// walk makes next then cost no round trip of their own.
#pragma once

#include <string>

#include "files_schema.h"

namespace vnl::pgsql {

// Parameters: $1 the record's position, $2 the records to read along the
// file's chain in each direction, $3 along each parent's chain. Its rows:
// "vnl_pos" and the record columns (columnlist()), the record at $1 first;
// a record met along two chains comes twice.
std::string readaheadsql(const files::SchemaFile &f);

}  // namespace vnl::pgsql
