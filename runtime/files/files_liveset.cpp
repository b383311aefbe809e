// files_liveset.cpp - the live records of each data file (see
// files_liveset.h): a byte per record slot, indexed by position / record size.
#include "files_liveset.h"

#include <map>
#include <memory>

#include <sys/stat.h>

namespace vnl::files::live {

namespace {

struct Set {
    int recordsize = 0;
    std::vector<uint8_t> live;
    dev_t dirdev = 0;  // the directory the walk read
    ino_t dirino = 0;
    size_t slot(int32_t pos) const { return static_cast<size_t>(pos / recordsize); }
    bool onboundary(int32_t pos) const { return pos >= 0 && pos % recordsize == 0; }
};

std::map<std::string, std::unique_ptr<Set>> pending;
std::vector<std::unique_ptr<Set>> byhandle;

Set *setof(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= byhandle.size()) return nullptr;
    return byhandle[static_cast<size_t>(handle)].get();
}

}  // namespace

void adopt(const std::string &name, int recordsize, const std::vector<int32_t> &records) {
    struct stat here {};
    if (recordsize <= 0 || stat(".", &here) != 0) return;
    auto s = std::make_unique<Set>();
    s->recordsize = recordsize;
    s->dirdev = here.st_dev;
    s->dirino = here.st_ino;
    for (int32_t pos : records)
        if (s->onboundary(pos)) {
            if (s->slot(pos) >= s->live.size()) s->live.resize(s->slot(pos) + 1, 0);
            s->live[s->slot(pos)] = 1;
        }
    pending[name] = std::move(s);
}

void attach(int handle, const char *name) {
    if (handle < 0) return;
    if (static_cast<size_t>(handle) >= byhandle.size()) byhandle.resize(static_cast<size_t>(handle) + 1);
    auto &slot = byhandle[static_cast<size_t>(handle)];
    slot.reset();
    const auto it = pending.find(name);
    if (it == pending.end()) return;
    struct stat here {};
    if (stat(".", &here) == 0 && here.st_dev == it->second->dirdev && here.st_ino == it->second->dirino)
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
    if (s && s->onboundary(pos) && s->slot(pos) < s->live.size()) s->live[s->slot(pos)] = 0;
}

bool isfree(int handle, int32_t pos) {
    const Set *s = setof(handle);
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
