// walklayout.cpp - a description's layout as the integrity walk needs it.
#include "walklayout.h"

namespace vnl::data {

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
            if (!parent) continue;
            for (const auto &c : parent->children)
                if (c.child == f.name)
                    out.links.push_back(files::childlayout(parent->name, f.name, link.offset, c.offset));
        }
    }
    return out;
}

}  // namespace vnl::data
