// pg_unitsql.h - the statements that apply one operation of a unit to the
// rows as they are when the unit is stored: each reads the chain members it
// needs from the rows themselves (never from a program's copy), so the same
// statements are right again when a serialization failure makes the unit be
// applied once more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files_schema.h"
#include "pg_connection.h"

namespace vnl::pgsql::unitsql {

using Bytes = std::vector<uint8_t>;
using files::SchemaFile;

// One parent/child relation, its names quoted.
struct ChainNames {
    std::string child, parent;    // the tables
    std::string ptr, next, prev;  // the link block in the child
    std::string first, last;      // the chain block in the parent
};
ChainNames chainnames(const SchemaFile &child, const SchemaFile &parent, int linkindex, int childindex);

// A new record at pos (its chain and link members -1 whatever the bytes
// say), appended to its file's chain; keyed: stored under its folded key.
void create(const SchemaFile &f, int32_t pos, const Bytes &record, bool keyed, std::vector<Statement> &out);
// The fields of the record that differ from `base` (every field without a
// base), each only while it still holds its value of `base`: no rows changed
// means a refusal. Nothing when no field changed. Chain and link members are
// never written.
std::optional<Statement> write(const SchemaFile &f, int32_t pos, const Bytes &record,
                               const std::optional<Bytes> &base);
// The record out of its file's chain, by the links its row holds, and gone.
void remove(const SchemaFile &f, int32_t pos, std::vector<Statement> &out);
// The child out of the chain of `parent` (nothing when it is not in it).
void unlink(const ChainNames &c, int32_t child, int32_t parent, std::vector<Statement> &out);
// The child the last of the parent's children (first out of another
// parent's chain; nothing when it is a child of this parent already).
void link(const ChainNames &c, int32_t child, int32_t parent, std::vector<Statement> &out);
// A new record of f at pos placed after `before` (-1: first) among the
// parent's children as they are; a `before` that is no longer a child of the
// parent gives way to the parent's last child.
void insertchild(const SchemaFile &f, const ChainNames &c, int32_t pos, int32_t parent, int32_t before,
                 const Bytes &record, std::vector<Statement> &out);

}  // namespace vnl::pgsql::unitsql
