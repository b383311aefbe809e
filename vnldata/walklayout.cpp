// walklayout.cpp - a description's layout as the integrity walk and the
// named-column schema need it.
#include "walklayout.h"

namespace vnl::data {

// Joins the two ends of each link: the child's entry knows the offset inside the child, the
// parent's list the offset inside the parent, and the walk needs both.
files::WalkLayout walklayout(const layout::Layout &l) {
    files::WalkLayout out;
    for (const layout::File &f : l.files) {
        files::FileLayout w;
        w.name = f.name;
        w.recordsize = f.recordsize;
        w.miscoff = f.miscoff;
        w.keyoffset = f.keyoffset;
        w.keylength = f.keylength;
        w.table = f.istable();
        w.tablerecords = f.tablesize;
        out.files.push_back(w);
        for (const auto &link : f.links) {
            const layout::File *parent = l.file(link.parent);
            // A link whose parent is not in the layout is left out without a message, as is one
            // whose parent does not list this file as a child.
            if (!parent) continue;
            for (const auto &c : parent->children)
                if (c.child == f.name)
                    out.links.push_back(files::childlayout(parent->name, f.name, link.offset, c.offset));
        }
    }
    return out;
}

files::Schema schemaof(const layout::Layout &l) {
    // Indexed by the field's type, so the order must follow the values of that type, and a new
    // type needs an entry here or the lookup runs past the end.
    static constexpr files::FieldKind kinds[] = {files::FieldKind::integer, files::FieldKind::real,
                                                 files::FieldKind::date, files::FieldKind::text,
                                                 files::FieldKind::position};
    files::Schema out;
    for (const layout::File &f : l.files) {
        files::SchemaFile s;
        s.name = f.name;
        s.recordsize = f.recordsize;
        s.miscoff = f.miscoff;
        s.tablesize = f.tablesize;
        // A key length of 0 means no index; name and offset are then cleared.
        s.keyname = f.keylength > 0 ? f.keyname : std::string();
        s.keyoffset = f.keylength > 0 ? f.keyoffset : 0;
        s.keylength = f.keylength;
        for (const layout::Field &d : f.fields)
            s.fields.push_back({d.name, kinds[d.type], d.size, d.decimals, d.offset, d.bytes});
        for (const layout::Link &k : f.links) s.links.push_back({k.parent, k.offset});
        for (const layout::Child &c : f.children) s.children.push_back({c.child, c.offset});
        out.files.push_back(std::move(s));
    }
    return out;
}

}  // namespace vnl::data
