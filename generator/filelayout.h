// filelayout.h - the on-disk layout of a description's record files, read by
// the translator's own declaration and files-section reader: record size,
// member offsets, index key, parent links, child chains and misc.dat areas.
// Used by the translator itself (files.cpp), by vnlc (the layout
// fingerprint) and by vnldata.
#ifndef VNL_GENERATOR_FILELAYOUT_H
#define VNL_GENERATOR_FILELAYOUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct FileDecl;

// The children of a file, each child once, in file-list order.
std::vector<const FileDecl *> childrenof(const FileDecl *parent);
// Bytes of one record under the 2-byte layout.
std::int64_t recordsize(const FileDecl *f, const std::vector<const FileDecl *> &children);
// Bytes of the file's area in misc.dat: a header, or a table's records.
std::int64_t miscarea(const FileDecl *f, const std::vector<const FileDecl *> &children);

namespace vnl::layout {

enum FieldType { INT = 0, FLOAT = 1, DATE = 2, STR = 3, PTR = 4 };

struct Field {
    std::string name;
    int type = STR;  // FieldType
    int size = 0;    // int/float: digits, str: length
    int decimals = 0;
    int offset = 0;
    int bytes = 0;  // bytes in the record
};

// <parent>ptr, <parent>next, <parent>prev at offset, offset+4, offset+8.
struct Link {
    std::string parent;
    int offset = 0;
};

// <child>first, <child>last at offset, offset+4.
struct Child {
    std::string child;
    int offset = 0;
};

struct File {
    std::string name;  // video -> video.dat, video.idx
    int recordsize = 0;
    std::int32_t miscoff = 0;
    std::string keyname;
    int keyoffset = 0;
    int keylength = 0;           // 0: no index
    std::int32_t tablesize = 0;  // records of a table in misc.dat; 0: record file
    std::vector<Field> fields;   // in the order of the description
    std::vector<Link> links;     // in the order of the on clause
    std::vector<Child> children;
    bool istable() const { return tablesize != 0; }
    const Field *field(const std::string &n) const;
};

struct Layout {
    std::vector<File> files;  // in the order of the description
    std::int32_t miscsize = 0;
    const File *file(const std::string &n) const;
};

// What the reader stops with: the line of the description and the message.
struct Error {
    std::int32_t line;
    std::string message;
};

// Reads the global declarations and the files section of a description.
// Throws Error; messages the translator prints go to `messages`.
Layout read(FILE *source, FILE *messages);
Layout read(const std::string &path, FILE *messages);

// A digest of one file's layout (16 hex digits): record size, members with
// types and offsets, key, links, children and its misc.dat area.
std::string fingerprint(const File &f);

// The text of the layout file a data directory keeps beside misc.dat: the
// first line kLayoutHeader, then one line "<file> <fingerprint>" per file.
inline constexpr const char *kLayoutFile = "layout.txt";
inline constexpr const char *kLayoutHeader = "vnl data layout 1";
std::string layouttext(const Layout &layout);
// Beside it, the description the directory was built with, so that a later
// migration needs no copy of the old one.
inline constexpr const char *kDescriptionFile = "description.vnl";

}  // namespace vnl::layout

#endif
