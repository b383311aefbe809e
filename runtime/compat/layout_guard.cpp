// layout_guard.cpp - a program refuses a data directory whose layout file
// names another layout than the one it was built with, and records its own
// layout only in a directory whose files it has seen fit it.
#include "layout_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "datadir_rewrite.h"
#include "stop.h"

namespace vnl::compat {

namespace {

// Whether the directory had no layout file when the guard ran.
bool unrecorded = false;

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

bool readall(int fd, std::string &text) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return got == 0;
}

// Written beside, synced and renamed into place, so a reader never sees
// half a file.
void writefile(const char *name, const char *text) {
    const std::string tmp = std::string(name) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const size_t size = std::strlen(text);
    bool ok = write(fd, text, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), name) != 0) unlink(tmp.c_str());
}

void settlerewrite() {
    std::string why;
    switch (settle(".", why)) {
        case Settled::nothing:
            return;
        case Settled::rolledback:
            std::fputs(wrapped("A rewrite of the data files by vnldata was cut short before it took effect; "
                               "the files hold the data they held before it.\n")
                           .c_str(),
                       stderr);
            return;
        case Settled::completed:
            std::fputs(wrapped("A rewrite of the data files by vnldata was cut short after it took effect; "
                               "it is now complete.\n")
                           .c_str(),
                       stderr);
            return;
        case Settled::failed:
            vnl::stop(vnl::Fault::rewritecut, why.c_str());
    }
}

std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

}  // namespace

std::vector<std::string> changedfiles(const std::string &program, const std::string &directory) {
    const auto mine = entries(program), theirs = entries(directory);
    std::vector<std::string> out;
    for (const auto &[file, print] : mine) {
        auto it = theirs.find(file);
        if (it == theirs.end())
            out.push_back("'" + file + "' (added)");
        else if (it->second != print)
            out.push_back("'" + file + "' (changed)");
    }
    for (const auto &[file, print] : theirs)
        if (!mine.count(file)) out.push_back("'" + file + "' (removed)");
    return out;
}

}  // namespace vnl::compat

using namespace vnl::compat;

extern "C" void vnl_layout_guard(void) {
    settlerewrite();
    // The weak definition is absent (null) in a program built without it.
    const char *volatile fingerprint = vnl_layout_fingerprint;
    if (fingerprint == nullptr) return;
    const std::string program = fingerprint;
    struct stat st {};
    if (lstat(kLayoutFile, &st) != 0) {
        if (errno != ENOENT) vnl::stop(vnl::Fault::layoutfile, "cannot be read", std::strerror(errno));
        // Recorded only once the walk has found the files fit this layout.
        unrecorded = true;
        return;
    }
    const int fd = S_ISREG(st.st_mode) ? open(kLayoutFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    std::string directory;
    const bool read = fd >= 0 && readall(fd, directory);
    if (fd >= 0) close(fd);
    if (!read) {
        if (!S_ISREG(st.st_mode)) vnl::stop(vnl::Fault::layoutfile, "is no regular file", "");
        vnl::stop(vnl::Fault::layoutfile, "cannot be read", std::strerror(errno));
    }
    const std::vector<std::string> files = changedfiles(program, directory);
    if (files.empty()) return;
    const char *volatile description = vnl_layout_description;
    const char *volatile source = vnl_layout_source;
    const std::string mine = source != nullptr ? source : "app.vnl";
    struct stat kept {};
    // With the description the files were written with kept beside them,
    // migrate needs only this program's.
    const std::string command =
        description != nullptr && lstat(kDescriptionFile, &kept) == 0 && S_ISREG(kept.st_mode)
            ? "vnldata migrate " + mine + " ."
            : "vnldata migrate old.vnl " + mine + " . (old.vnl: the description they were written with)";
    vnl::stop(vnl::Fault::otherlayout,
              (std::string(files.size() == 1 ? "file " : "files ") + joined(files)).c_str(), command.c_str());
}

extern "C" void vnl_layout_record(void) {
    if (!unrecorded) return;
    const char *volatile fingerprint = vnl_layout_fingerprint;
    const char *volatile description = vnl_layout_description;
    if (fingerprint == nullptr) return;
    // The description first: a layout file is never without it.
    if (description != nullptr) writefile(kDescriptionFile, description);
    writefile(kLayoutFile, fingerprint);
    unrecorded = false;
}

extern "C" const char *vnl_layout_unrecorded(void) {
    if (!unrecorded) return nullptr;
    static std::string note;
    const char *volatile source = vnl_layout_source;
    note = std::string(
               "This directory has no layout file: it may have been written by another "
               "description. Nothing was written. vnldata check ") +
           (source != nullptr ? source : "app.vnl") + " . lists what does not fit this program.\n";
    return note.c_str();
}
