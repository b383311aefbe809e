// check.cpp - runs the integrity walk of the files module on a directory.
#include "check.h"

#include <cstdio>

namespace vnl::data {

files::Layout walklayout(const Layout &l) {
    files::Layout out;
    for (const File &f : l.files) {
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
            const File *parent = l.file(link.parent);
            if (!parent) continue;
            for (const auto &c : parent->children)
                if (c.child == f.name)
                    out.links.push_back(files::childlayout(parent->name, f.name, link.offset, c.offset));
        }
    }
    return out;
}

int checkcommand(const Layout &l, const fs::path &dir, bool after) {
    const std::vector<files::Problem> problems = files::checkdirectory(dir.string(), walklayout(l));
    size_t damaged = 0, suspicious = 0;
    for (const files::Problem &p : problems) {
        std::printf("%s\n", files::describe(p).c_str());
        (p.severity == files::Severity::damage ? damaged : suspicious)++;
    }
    size_t records = 0;
    DirImage d;
    std::string why;
    if (d.load(dir, l, why))
        for (const File &f : l.files) records += liverecords(f, d).size();
    std::printf("%s%zu files, %zu live records: %zu damaged, %zu suspicious\n", after ? "check: " : "",
                l.files.size(), records, damaged, suspicious);
    return damaged ? 1 : 0;
}

}  // namespace vnl::data
