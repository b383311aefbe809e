// files_startwalk.cpp - the integrity walk at start (see files_startwalk.h).
#include "files_startwalk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "files_check.h"
#include "files_liveset.h"
#include "files_walklayout.h"
#include "stop.h"

// The guard's note on a directory without a layout file (absent when the
// files module is linked without the guard).
extern "C" const char *vnl_layout_unrecorded(void) __attribute__((weak));

namespace vnl::files {

namespace {

int64_t filesize(const std::string &file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// misc.dat is missing, or shorter than its areas while no file holds a
// byte: the start of files_startup builds or finishes the directory.
bool notbuilt(const WalkLayout &layout) {
    const int64_t misc = filesize("misc.dat");
    if (misc < 0) return true;
    int64_t end = 0;
    for (const FileLayout &f : layout.files) {
        const int64_t area = f.table ? int64_t{f.recordsize} * f.tablerecords : (f.keylength > 0 ? 16 : 12);
        end = std::max(end, int64_t{f.miscoff} + area);
        if (f.table) continue;
        if (filesize(f.name + ".dat") > 0) return false;
        if (f.keylength > 0 && filesize(f.name + ".idx") > 0) return false;
    }
    return misc < end;
}

// The first problem as the damage stop of every layer words it, and how
// many more the walk found.
[[noreturn]] void stopwith(const std::vector<const Problem *> &damage) {
    const Problem &p = *damage.front();
    std::string what = p.what;
    if (p.position >= 0) what += " (at byte " + std::to_string(p.position) + ")";
    std::string more;
    if (damage.size() == 2) more = "1 more problem was found; vnldata check lists them all.\n";
    if (damage.size() > 2)
        more =
            std::to_string(damage.size() - 1) + " more problems were found; vnldata check lists them all.\n";
    // A directory that never recorded its layout may be another program's.
    if (vnl_layout_unrecorded)
        if (const char *note = vnl_layout_unrecorded()) more += note;
    vnl::stop(vnl::Fault::damaged, p.file.c_str(), what.c_str(), more.c_str());
}

}  // namespace

void startwalk(const char *text) {
    if (text == nullptr) return;
    const std::optional<WalkLayout> layout = readwalklayout(text);
    if (!layout) return;
    if (notbuilt(*layout)) {
        // Every record will be created by this program: none is live yet.
        for (const FileLayout &f : layout->files)
            if (!f.table) live::adopt(f.name + ".dat", f.recordsize, {});
        return;
    }
    Walk walk(".");
    walk.missingisempty();
    {
        // A file shortened under the walk's mapping, or a disk read error,
        // is a read that comes short: the program ends as it does for those.
        std::fflush(stdout);
        const BusExit bus(STDOUT_FILENO, "Read Error\n", 1);
        walk.check(*layout);
    }
    std::vector<const Problem *> damage;
    for (const Problem &p : walk.problems())
        if (p.severity == Severity::damage) damage.push_back(&p);
    if (!damage.empty()) stopwith(damage);
    for (const FileLayout &f : layout->files)
        if (!f.table) live::adopt(f.name + ".dat", f.recordsize, walk.chain(f).records);
}

}  // namespace vnl::files

extern "C" void vnl_files_startwalk(void) {
    // The weak definition is absent (null) in a program built without it.
    const char *volatile text = vnl_layout_walk;
    vnl::files::startwalk(text);
}
