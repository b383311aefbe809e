// files_schema.cpp - writing and reading the text form of a program's schema
// (see files_schema.h).
#include "files_schema.h"

#include <climits>
#include <sstream>

namespace vnl::files {

namespace {

// The kinds that kind() tries against kindname(), so reader and writer share one spelling. A kind
// missing here could be written but not read back.
constexpr FieldKind kKinds[] = {FieldKind::integer, FieldKind::real, FieldKind::date, FieldKind::text,
                                FieldKind::position};

// Runs of white space count as one separator, so no word is ever empty and a blank line gives an
// empty list.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A decimal number of the whole word within [lo, hi].
bool number(const std::string &w, long long lo, long long hi, long long &out) {
    const bool negative = !w.empty() && w[0] == '-';
    // An empty word or a lone "-" holds no digit. Eleven characters are enough for "-2147483648"
    // and keep v below 10^11, so the loop cannot overflow a long long.
    if (w.size() <= (negative ? 1u : 0u) || w.size() > 11) return false;
    long long v = 0;
    for (size_t i = negative ? 1 : 0; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9') return false;
        v = v * 10 + (w[i] - '0');
    }
    out = negative ? -v : v;
    return out >= lo && out <= hi;
}

// For narrower targets: the inner call passes a long long and so picks the plain overload above,
// not this template again. out changes only when the value is in range.
template <typename T>
bool number(const std::string &w, long long lo, long long hi, T &out) {
    long long v = 0;
    if (!number(w, lo, hi, v)) return false;
    out = static_cast<T>(v);
    return true;
}

bool kind(const std::string &w, FieldKind &out) {
    for (FieldKind k : kKinds)
        if (w == kindname(k)) {
            out = k;
            return true;
        }
    return false;
}

// The range may end exactly at the record's end: with a recordsize of 100, offset 90 takes 10
// bytes but not 11.
bool inside(const SchemaFile &f, int offset, int bytes) {
    return offset >= 0 && bytes >= 0 && offset + bytes <= f.recordsize;
}

bool readfile(const std::vector<std::string> &w, Schema &out) {
    SchemaFile f;
    if (w.size() != 8 || !number(w[2], 0, INT_MAX, f.recordsize) || !number(w[3], 0, INT32_MAX, f.miscoff) ||
        !number(w[4], 0, INT32_MAX, f.tablesize) || !number(w[6], 0, INT_MAX, f.keyoffset) ||
        !number(w[7], 0, INT_MAX, f.keylength))
        return false;
    f.name = w[1];
    // "-" is how schematext() writes a file without a key; keyname then stays empty.
    if (w[5] != "-") f.keyname = w[5];
    // A key name and a nonzero key length come together or not at all.
    if (f.keyname.empty() != (f.keylength == 0) || !inside(f, f.keyoffset, f.keylength)) return false;
    out.files.push_back(f);
    return true;
}

bool readfield(const std::vector<std::string> &w, SchemaFile &f) {
    SchemaField d;
    // A field takes at least one byte, while digits and decimals may be 0.
    if (w.size() != 8 || !kind(w[3], d.kind) || !number(w[4], 0, INT_MAX, d.digits) ||
        !number(w[5], 0, INT_MAX, d.decimals) || !number(w[6], 0, INT_MAX, d.offset) ||
        !number(w[7], 1, INT_MAX, d.bytes) || !inside(f, d.offset, d.bytes))
        return false;
    d.name = w[2];
    f.fields.push_back(d);
    return true;
}

bool readlink(const std::vector<std::string> &w, SchemaFile &f) {
    SchemaLink l;
    // 12 bytes hold the link block's three 4-byte positions: parent, next and previous sibling.
    if (w.size() != 4 || !number(w[3], 0, INT_MAX, l.offset) || !inside(f, l.offset, 12)) return false;
    l.parent = w[2];
    f.links.push_back(l);
    return true;
}

bool readchild(const std::vector<std::string> &w, SchemaFile &f) {
    SchemaChild c;
    // 8 bytes hold the chain block's two positions, first and last child.
    if (w.size() != 4 || !number(w[3], 0, INT_MAX, c.offset) || !inside(f, c.offset, 8)) return false;
    c.child = w[2];
    f.children.push_back(c);
    return true;
}

// Needs at least one word, since w[0] is read unchecked; readschema() skips blank lines for this
// reason.
bool readline(const std::vector<std::string> &w, Schema &out) {
    if (w[0] == "file") return readfile(w, out);
    // Every other line belongs to the file line just before it.
    if (w.size() < 2 || out.files.empty() || out.files.back().name != w[1]) return false;
    SchemaFile &f = out.files.back();
    if (w[0] == "field") return readfield(w, f);
    if (w[0] == "link") return readlink(w, f);
    if (w[0] == "child") return readchild(w, f);
    return false;
}

}  // namespace

// Returns the first file of that name, or null. The pointer leads into files, so it holds only
// until that vector changes.
const SchemaFile *Schema::file(const std::string &name) const {
    for (const SchemaFile &f : files)
        if (f.name == name) return &f;
    return nullptr;
}

const char *kindname(FieldKind kind) {
    switch (kind) {
        case FieldKind::integer:
            return "int";
        case FieldKind::real:
            return "float";
        case FieldKind::date:
            return "date";
        case FieldKind::position:
            return "ptr";
        case FieldKind::text:
            break;
    }
    // Reached by text, and by any value the switch does not name.
    return "str";
}

// Words are parted by single spaces and readers count them, so a name must be nonempty and free of
// white space to be read back. Each file's own lines follow its file line directly, as readline()
// requires.
std::string schematext(const Schema &schema) {
    std::string text = std::string(kSchemaHeader) + "\n";
    for (const SchemaFile &f : schema.files) {
        text += "file " + f.name + " " + std::to_string(f.recordsize) + " " + std::to_string(f.miscoff) +
                " " + std::to_string(f.tablesize) + " " + (f.keyname.empty() ? "-" : f.keyname) + " " +
                std::to_string(f.keyoffset) + " " + std::to_string(f.keylength) + "\n";
        for (const SchemaField &d : f.fields)
            text += "field " + f.name + " " + d.name + " " + kindname(d.kind) + " " +
                    std::to_string(d.digits) + " " + std::to_string(d.decimals) + " " +
                    std::to_string(d.offset) + " " + std::to_string(d.bytes) + "\n";
        for (const SchemaLink &l : f.links)
            text += "link " + f.name + " " + l.parent + " " + std::to_string(l.offset) + "\n";
        for (const SchemaChild &c : f.children)
            text += "child " + f.name + " " + c.child + " " + std::to_string(c.offset) + "\n";
    }
    return text;
}

std::optional<Schema> readschema(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    // The first line must equal the header exactly; empty text fails here too, while a header
    // alone gives a schema with no files.
    if (!std::getline(in, line) || line != kSchemaHeader) return std::nullopt;
    Schema out;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = words(line);
        // One refused line rejects the whole text, so a caller never gets a partly read schema.
        if (!w.empty() && !readline(w, out)) return std::nullopt;
    }
    return out;
}

}  // namespace vnl::files
