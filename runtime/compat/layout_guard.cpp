// layout_guard.cpp - a program refuses a data directory whose layout file
// names another layout than the one it was built with.
#include "layout_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "stop.h"

namespace vnl::compat {

namespace {

// "<file> <fingerprint>" lines after the header line.
std::map<std::string, std::string> entries(const std::string &text) {
    std::map<std::string, std::string> out;
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
        at = end;
    }
    return out;
}

bool readall(const char *name, std::string &text) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return got == 0;
}

// Written beside and renamed into place, so a reader never sees half a file.
void writelayout(const std::string &text) {
    const std::string tmp = std::string(kLayoutFile) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), kLayoutFile) != 0) unlink(tmp.c_str());
}

}  // namespace

std::string changedfile(const std::string &program, const std::string &directory) {
    const auto mine = entries(program), theirs = entries(directory);
    for (const auto &[file, print] : mine) {
        auto it = theirs.find(file);
        if (it == theirs.end() || it->second != print) return file;
    }
    for (const auto &[file, print] : theirs)
        if (!mine.count(file)) return file;
    return {};
}

}  // namespace vnl::compat

using namespace vnl::compat;

extern "C" void vnl_layout_guard(void) {
    // The weak definition is absent (null) in a program built without it.
    const char *volatile fingerprint = vnl_layout_fingerprint;
    if (fingerprint == nullptr) return;
    const std::string program = fingerprint;
    std::string directory;
    if (!readall(kLayoutFile, directory)) {
        // A directory without a layout file takes the program's.
        writelayout(program);
        return;
    }
    const std::string file = changedfile(program, directory);
    if (file.empty()) return;
    vnl::stop(vnl::Fault::otherlayout, file.c_str());
}
