// files_schema.h - the record files of a program as its description names
// them: per file its name, record size, misc.dat area, key and table size,
// per field its name, type, offset and bytes, and the link and chain blocks.
// vnlc writes the text form into every program it builds (the constant
// vnl_layout_schema); a backend that keeps records as named columns reads it
// back at start:
//
//   vnl schema 1
//   file <name> <recordsize> <miscoff> <tablesize> <keyname> <keyoffset> <keylength>
//   field <file> <name> <type> <digits> <decimals> <offset> <bytes>
//   link <file> <parent> <offset>
//   child <file> <child> <offset>
//
// One file line per file in the order of the description, each followed by its field, link
// and child lines. <type> is one of int, float, date, str, ptr; a file
// without a key has the key name "-" and the key length 0; tablesize 0 is a
// record file. Numbers are decimal, names have no spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnl::files {

inline constexpr const char *kSchemaHeader = "vnl schema 1";

enum class FieldKind { integer, real, date, text, position };

struct SchemaField {
    std::string name;
    FieldKind kind = FieldKind::text;
    int digits = 0;  // int and float: the declared digits; str: the length
    int decimals = 0;
    int offset = 0;  // in the record
    int bytes = 0;
    bool operator==(const SchemaField &) const = default;
};

// <parent>ptr, <parent>next, <parent>prev at offset, offset+4, offset+8.
struct SchemaLink {
    std::string parent;
    int offset = 0;
    bool operator==(const SchemaLink &) const = default;
};

// <child>first, <child>last at offset, offset+4.
struct SchemaChild {
    std::string child;
    int offset = 0;
    bool operator==(const SchemaChild &) const = default;
};

struct SchemaFile {
    std::string name;
    int recordsize = 0;
    int32_t miscoff = 0;
    int32_t tablesize = 0;  // records of a table kept in misc.dat; 0: a record file
    std::string keyname;    // empty: no key
    int keyoffset = 0;
    int keylength = 0;
    std::vector<SchemaField> fields;
    std::vector<SchemaLink> links;
    std::vector<SchemaChild> children;
    bool istable() const { return tablesize != 0; }
    bool operator==(const SchemaFile &) const = default;
};

struct Schema {
    std::vector<SchemaFile> files;  // in the order of the description
    const SchemaFile *file(const std::string &name) const;
    bool operator==(const Schema &) const = default;
};

std::string schematext(const Schema &schema);

// The schema the text describes; nullopt when a line is malformed, names a
// file before its file line, or places a member outside its record.
std::optional<Schema> readschema(const std::string &text);

// "int", "float", "date", "str", "ptr".
const char *kindname(FieldKind kind);

}  // namespace vnl::files
