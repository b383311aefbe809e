// files_walklayout.cpp - writing and reading the text form of a walk layout
// (see files_walklayout.h).
#include "files_walklayout.h"

#include <sstream>
#include <vector>

namespace vnl::files {

namespace {

// Any run of blanks separates words, so a name containing a blank would split in two and fail the
// word counts of readfile and readlink.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A decimal int of the whole word; false for anything else.
bool number(const std::string &w, int &out) {
    // Ten characters are enough for INT32_MAX and keep v below 10^10, so the sum cannot overflow
    // before the range test.
    if (w.empty() || w.size() > 10) return false;
    long long v = 0;
    for (size_t i = w[0] == '-' ? 1 : 0; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9') return false;
        v = v * 10 + (w[i] - '0');
    }
    if (w[0] == '-') v = -v;
    // A lone "-" gets through the loop with v at 0 and is refused here, as is "2147483648", one
    // above the range. out is set only on success.
    if (w == "-" || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// Appends to out only once the whole line has parsed.
bool readfile(const std::vector<std::string> &w, WalkLayout &out) {
    FileLayout f;
    int miscoff = 0;
    if (w.size() != 7 || !number(w[2], f.recordsize) || !number(w[3], miscoff) ||
        !number(w[4], f.keyoffset) || !number(w[5], f.keylength) || !number(w[6], f.tablerecords) ||
        f.tablerecords < 0)
        return false;
    f.name = w[1];
    f.miscoff = miscoff;
    // The text carries no table flag: a count of 0 means a record file, which is what
    // walklayouttext writes for one.
    f.table = f.tablerecords > 0;
    out.files.push_back(f);
    return true;
}

// The two names are taken as they stand, not looked up among the file lines.
bool readlink(const std::vector<std::string> &w, WalkLayout &out) {
    ChildLayout l;
    if (w.size() != 8 || !number(w[3], l.ptroffset) || !number(w[4], l.nextoffset) ||
        !number(w[5], l.prevoffset) || !number(w[6], l.firstoffset) || !number(w[7], l.lastoffset))
        return false;
    l.parent = w[1];
    l.child = w[2];
    out.links.push_back(l);
    return true;
}

}  // namespace

// The field order must match the word indexes in readfile and readlink: "file a 32 12 8 10 0" is
// record size 32, header offset 12, key offset 8, key length 10, no table.
std::string walklayouttext(const WalkLayout &layout) {
    std::string text = std::string(WALKLAYOUTHEADER) + "\n";
    for (const FileLayout &f : layout.files)
        text += "file " + f.name + " " + std::to_string(f.recordsize) + " " + std::to_string(f.miscoff) +
                " " + std::to_string(f.keyoffset) + " " + std::to_string(f.keylength) + " " +
                std::to_string(f.table ? f.tablerecords : 0) + "\n";
    for (const ChildLayout &l : layout.links)
        text += "link " + l.parent + " " + l.child + " " + std::to_string(l.ptroffset) + " " +
                std::to_string(l.nextoffset) + " " + std::to_string(l.prevoffset) + " " +
                std::to_string(l.firstoffset) + " " + std::to_string(l.lastoffset) + "\n";
    return text;
}

std::optional<WalkLayout> readwalklayout(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != WALKLAYOUTHEADER) return std::nullopt;
    WalkLayout out;
    while (std::getline(in, line)) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        // An unknown first word or one bad line rejects the whole text, so startwalk never walks
        // with part of a layout.
        const bool ok = w[0] == "file" ? readfile(w, out) : w[0] == "link" ? readlink(w, out) : false;
        if (!ok) return std::nullopt;
    }
    return out;
}

}  // namespace vnl::files
