// files_liveset.cpp - the live records of each data file (see
// files_liveset.h): a byte per record slot, indexed by position / record size.
#include "files_liveset.h"

#include <climits>
#include <map>
#include <memory>

#include <unistd.h>

namespace vnl::files::live {

namespace {

// One byte per slot, 1 for live and 0 for free. Both methods divide by recordsize, so it must be
// positive; adopt() turns away anything else before a Set is made.
struct Set {
    int recordsize = 0;
    std::vector<uint8_t> live;
    size_t slot(int32_t pos) const { return static_cast<size_t>(pos / recordsize); }
    bool onboundary(int32_t pos) const { return pos >= 0 && pos % recordsize == 0; }
};

// A set waits here from adopt() until attach() moves it to its handle's place in byhandle, where
// null means unknown.
std::map<std::string, std::unique_ptr<Set>> pending;  // by absolute path
std::vector<std::unique_ptr<Set>> byhandle;

// The path of a file name as the current directory resolves it ("" when
// the directory cannot be told).
std::string absolute(const std::string &name) {
    // Only text is joined: "./a.dat" and "a.dat" give different keys.
    if (!name.empty() && name[0] == '/') return name;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : std::string();
}

Set *setof(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= byhandle.size()) return nullptr;
    return byhandle[static_cast<size_t>(handle)].get();
}

}  // namespace

void adopt(const std::string &name, int recordsize, const std::vector<int32_t> &records) {
    const std::string path = absolute(name);
    // An empty path is never stored, so a failed getcwd in attach() matches nothing.
    if (recordsize <= 0 || path.empty()) return;
    auto s = std::make_unique<Set>();
    s->recordsize = recordsize;
    for (int32_t pos : records)
        if (s->onboundary(pos)) {
            // With 100-byte records, positions 0 and 300 give the bytes 1,0,0,1: the gaps filled
            // by resize count as free.
            if (s->slot(pos) >= s->live.size()) s->live.resize(s->slot(pos) + 1, 0);
            s->live[s->slot(pos)] = 1;
        }
    pending[path] = std::move(s);
}

void attach(int handle, const char *name) {
    if (handle < 0) return;
    if (static_cast<size_t>(handle) >= byhandle.size()) byhandle.resize(static_cast<size_t>(handle) + 1);
    auto &slot = byhandle[static_cast<size_t>(handle)];
    // Handle numbers are reused after a close, so the former file's set must go even when no new
    // one is found.
    slot.reset();
    if (pending.empty()) return;
    const auto it = pending.find(absolute(name));
    if (it == pending.end()) return;
    slot = std::move(it->second);
    pending.erase(it);
}

void added(int handle, int32_t pos) {
    Set *s = setof(handle);
    if (!s || !s->onboundary(pos)) return;
    if (s->slot(pos) >= s->live.size()) s->live.resize(s->slot(pos) + 1, 0);
    s->live[s->slot(pos)] = 1;
}

void removed(int handle, int32_t pos) {
    Set *s = setof(handle);
    // A slot past the end already reads as free, so nothing grows here.
    if (s && s->onboundary(pos) && s->slot(pos) < s->live.size()) s->live[s->slot(pos)] = 0;
}

bool isfree(int handle, int32_t pos) {
    const Set *s = setof(handle);
    // Past the end counts as free, but a position off a record boundary is neither free nor live.
    return s && s->onboundary(pos) && (s->slot(pos) >= s->live.size() || !s->live[s->slot(pos)]);
}

bool islive(int handle, int32_t pos) {
    const Set *s = setof(handle);
    return s && s->onboundary(pos) && s->slot(pos) < s->live.size() && s->live[s->slot(pos)];
}

void reset() {
    pending.clear();
    byhandle.clear();
}

}  // namespace vnl::files::live
