// filelayout.cpp - the record layout rules (2-byte alignment, member order
// of the record type) and the reader that gives them to other tools.
#include "filelayout.h"

#include <cerrno>
#include <cstring>

#include "vnl.h"

namespace {

// Bytes of one member under the 2-byte layout; *align tells whether it
// starts at an even offset.
int membersize(const VarDecl *d, bool *align) {
    *align = true;
    // A string is a char array and, like a one-byte integer, may start at an odd offset; the other
    // types keep the even start set above.
    switch (d->type) {
        case TYPE_INT: {
            int bytes = intbytes(d->size);
            *align = bytes > 1;
            return bytes;
        }
        case TYPE_FLOAT:
            return 8;
        case TYPE_DATE:
            return 2;
        case TYPE_STR:
            *align = false;
            return d->size;
        default:
            return 4;  // TYPE_PTR
    }
}

// Places the members in the order the record type declares them: next and
// prev, the key, one link block per parent, one chain block per child, the
// fields. Fills `out` (when given) and returns the record size.
std::int64_t placemembers(const FileDecl *f, const std::vector<const FileDecl *> &children,
                          vnl::layout::File *out) {
    std::int64_t size = 0;
    // Adds a pad byte before an aligned member when the size so far is odd, and returns the
    // member's offset. At size 13, an aligned block of 8 bytes lands at 14 and leaves the size at
    // 22.
    auto place = [&size](std::int64_t bytes, bool align) {
        if (align && size % 2) size++;
        std::int64_t at = size;
        size += bytes;
        return static_cast<int>(at);
    };
    if (!istable(f)) place(8, true);
    if (isindexed(f)) {
        int at = place(f->key.size, false);
        if (out) {
            out->keyname = f->key.name;
            out->keyoffset = at;
            out->keylength = f->key.size;
        }
    }
    std::vector<vnl::layout::Link> links;
    // Links, children and fields are walked in list order because emitrecordtype declares them
    // that way; changing one walk without the other shifts the offsets.
    for (const LinkDecl *l = f->links; l; l = l->next) links.push_back({l->file->name, place(12, true)});
    std::vector<vnl::layout::Child> chains;
    for (size_t i = 0; i < children.size(); ++i) chains.push_back({children[i]->name, place(8, true)});
    std::vector<vnl::layout::Field> fields;
    for (const VarDecl *d = f->fields; d; d = d->next) {
        bool align;
        int bytes = membersize(d, &align);
        int at = place(bytes, align);
        fields.push_back({d->name, d->type, d->size, d->decimals, at, bytes});
    }
    if (out) {
        // The lists hold the description's order reversed.
        out->links.assign(links.rbegin(), links.rend());
        out->children = chains;
        out->fields.assign(fields.rbegin(), fields.rend());
    }
    // The total is rounded up to even as well, so records lying back to back in a table keep their
    // members aligned: 13 bytes become 14.
    return size + size % 2;
}

}  // namespace

// Compares resolved link targets, so resolvelinks must have run. The links of one child are
// visited in a row, so checking the last entry is enough to list it once.
std::vector<const FileDecl *> childrenof(const FileDecl *parent) {
    std::vector<const FileDecl *> list;
    for (const FileDecl *c = filelist; c; c = c->next)
        for (const LinkDecl *l = c->links; l; l = l->next)
            if (l->file == parent && (list.empty() || list.back() != c)) list.push_back(c);
    return list;
}

std::int64_t recordsize(const FileDecl *f, const std::vector<const FileDecl *> &children) {
    return placemembers(f, children, nullptr);
}

// A table keeps its records in misc.dat itself: 100 records of 14 bytes take 1400. The product is
// 64-bit, so emitfiles can compare it with the 32-bit limit.
std::int64_t miscarea(const FileDecl *f, const std::vector<const FileDecl *> &children) {
    return istable(f) ? f->tablesize * recordsize(f, children) : isindexed(f) ? 16 : 12;
}

namespace vnl::layout {

// Returns null when no name matches; the pointer leads into the vector and is good only while that
// stays unchanged.
const Field *File::field(const std::string &n) const {
    for (const Field &f : fields)
        if (f.name == n) return &f;
    return nullptr;
}

const File *Layout::file(const std::string &n) const {
    for (const File &f : files)
        if (f.name == n) return &f;
    return nullptr;
}

namespace {

Layout collect(void) {
    Layout layout;
    std::int64_t offset = 0;
    // Goes through filelist as emitfiles does, last described file first, so the offsets equal the
    // emitted ones. With an indexed file a described before an unindexed b, b gets 0, a gets 12
    // and miscsize is 28.
    for (const FileDecl *f = filelist; f; f = f->next) {
        std::vector<const FileDecl *> children = childrenof(f);
        File file;
        file.name = f->name;
        file.recordsize = static_cast<int>(placemembers(f, children, &file));
        file.tablesize = f->tablesize;
        file.miscoff = static_cast<std::int32_t>(offset);
        offset += miscarea(f, children);
        // Inserting at the front restores the order of the description.
        layout.files.insert(layout.files.begin(), std::move(file));
    }
    layout.miscsize = static_cast<std::int32_t>(offset);
    return layout;
}

}  // namespace

Layout read(FILE *source, FILE *messages) {
    FILE *null = std::fopen("/dev/null", "w");
    if (!null) throw Error{0, "cannot open /dev/null"};
    FILE *saved = msgfile;
    msgfile = messages;
    resetgenerator();
    try {
        infile = source;
        // filessection also emits C text while it parses; here that goes to the null device.
        outfile = null;
        // nexttoken starts from the character already in curchar, so one has to be read first.
        readchar();
        nexttoken();
        declarefieldno();
        parsedecls(globals, vartree);
        expectkeyword(KW_FILES);
        filessection();
        // The layout holds its own copies of names and numbers, so it is collected before the
        // reset and outlives it.
        Layout layout = collect();
        resetgenerator();
        msgfile = saved;
        std::fclose(null);
        return layout;
    } catch (const GenError &e) {
        resetgenerator();
        msgfile = saved;
        std::fclose(null);
        throw Error{e.line, e.message};
    }
}

Layout read(const std::string &path, FILE *messages) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) throw Error{0, "cannot open " + path + ": " + std::strerror(errno)};
    try {
        // The stream reader leaves its source open, so it is closed here on success and on
        // failure.
        Layout l = read(in, messages);
        std::fclose(in);
        return l;
    } catch (...) {
        std::fclose(in);
        throw;
    }
}

std::string fingerprint(const File &f) {
    // Any change to this text, even to its spacing, changes the digest and so the lines of
    // layouttext.
    std::string text = f.name + " " + std::to_string(f.recordsize) + " " + std::to_string(f.miscoff) + " " +
                       std::to_string(f.tablesize) + " key " + f.keyname + " " + std::to_string(f.keyoffset) +
                       " " + std::to_string(f.keylength);
    for (const Field &d : f.fields)
        text += " field " + d.name + " " + std::to_string(d.type) + " " + std::to_string(d.size) + " " +
                std::to_string(d.decimals) + " " + std::to_string(d.offset);
    for (const Link &l : f.links) text += " link " + l.parent + " " + std::to_string(l.offset);
    for (const Child &c : f.children) text += " child " + c.child + " " + std::to_string(c.offset);
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    // Unsigned char keeps bytes above 127 from being sign-extended into the high bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string layouttext(const Layout &layout) {
    std::string text = std::string(kLayoutHeader) + "\n";
    for (const File &f : layout.files) text += f.name + " " + fingerprint(f) + "\n";
    return text;
}

}  // namespace vnl::layout
