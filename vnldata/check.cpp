// check.cpp - runs the integrity walk of the files module on a directory.
#include "check.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace vnl::data {

// Live records of a file, from what the walk has already read: a table's
// records inside misc.dat, the chain of any other file.
size_t livecount(files::Walk &walk, const files::FileLayout &f) {
    if (!f.table) return walk.chain(f).records.size();
    const int64_t misc = static_cast<int64_t>(walk.bytes("misc.dat").size());
    const int64_t room = f.recordsize > 0 ? (misc - f.miscoff) / f.recordsize : 0;
    return static_cast<size_t>(std::clamp<int64_t>(room, 0, f.tablerecords));
}

bool spotless(const Layout &l, const fs::path &dir) {
    files::Walk walk(dir.string());
    const files::BusExit bus(STDERR_FILENO,
                             "vnldata: a data file became shorter or unreadable during the check\n", 2);
    walk.check(walklayout(l));
    return walk.problems().empty();
}

int checkcommand(const Layout &l, const fs::path &dir, bool after) {
    const files::WalkLayout layout = walklayout(l);
    files::Walk walk(dir.string());
    {
        // A file shortened by something that ignores the lock under the
        // walk's mapping (or a disk read error) ends it here, nothing
        // written.
        const files::BusExit bus(STDERR_FILENO,
                                 "vnldata: a data file became shorter or unreadable during the check\n", 2);
        walk.check(layout);
    }
    const std::vector<files::Problem> problems = walk.problems();
    size_t damaged = 0, suspicious = 0;
    for (const files::Problem &p : problems) {
        std::printf("%s\n", files::describe(p).c_str());
        (p.severity == files::Severity::damage ? damaged : suspicious)++;
    }
    size_t records = 0;
    for (const files::FileLayout &f : layout.files) records += livecount(walk, f);
    std::printf("%s%zu files, %zu live records: %zu damaged, %zu suspicious\n", after ? "check: " : "",
                l.files.size(), records, damaged, suspicious);
    return damaged ? 1 : 0;
}

}  // namespace vnl::data
