// datadir_rewrite.cpp - the commit and the completion of a directory
// rewritten by a tool (see datadir_rewrite.h).
#include "datadir_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vnl::compat {

namespace {

std::string scratch(const std::string &dir) {
    return dir + "/" + kScratchDir;
}

std::string failure(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A name the switch list may carry: one plain entry of the directory.
bool plainname(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != kScratchDir;
}

bool writeall(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The switch list: "new NAME" and "drop NAME" lines; false when it is
// missing, unreadable or names anything but plain entries.
bool readlist(const std::string &path, std::vector<std::string> &fresh, std::vector<std::string> &dropped) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // A list is whole only with its last line's end: the commit renames it
    // in after it is synced, so a short one is no commit.
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) return false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "end") return at == text.size();
        if (line.rfind("new ", 0) == 0 && plainname(line.substr(4)))
            fresh.push_back(line.substr(4));
        else if (line.rfind("drop ", 0) == 0 && plainname(line.substr(5)))
            dropped.push_back(line.substr(5));
        else
            return false;
    }
    return false;
}

// Removes the scratch folder's entries and the folder itself. The switch
// list goes last: a committed folder cut short here is completed again (its
// moves are done, nothing is moved twice), never taken for one that did not
// commit.
bool removescratch(const std::string &dir, std::string &why) {
    const std::string folder = scratch(dir);
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == kSwitchList) continue;
            unlinkat(dirfd(d), name.c_str(), 0);
        }
        closedir(d);
    }
    if (!syncpath(folder) && errno != ENOENT) {
        why = failure("cannot sync", folder);
        return false;
    }
    if (unlink((folder + "/" + kSwitchList).c_str()) != 0 && errno != ENOENT) {
        why = failure("cannot remove", folder + "/" + kSwitchList);
        return false;
    }
    if (rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        why = failure("cannot remove", folder);
        return false;
    }
    if (!syncpath(dir)) {
        why = failure("cannot sync", dir);
        return false;
    }
    return true;
}

// The moves of a committed switch; each step may already have been done.
bool complete(const std::string &dir, const std::vector<std::string> &fresh,
              const std::vector<std::string> &dropped, std::string &why) {
    const std::string folder = scratch(dir);
    for (const std::string &name : fresh) {
        const std::string from = folder + "/" + name, to = dir + "/" + name;
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // moved before
            why = failure("cannot read", from);
            return false;
        }
        if (rename(from.c_str(), to.c_str()) != 0) {
            why = failure("cannot move " + name + " into", dir);
            return false;
        }
    }
    for (const std::string &name : dropped) {
        const std::string path = dir + "/" + name;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = failure("cannot remove", path);
            return false;
        }
    }
    if (!syncpath(dir)) {
        why = failure("cannot sync", dir);
        return false;
    }
    return removescratch(dir, why);
}

}  // namespace

bool syncpath(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do rc = fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int saved = errno;
    close(fd);
    errno = saved;
    return rc == 0;
}

// A folder with no entries: what a completed switch leaves once its list is
// gone, or a build that wrote nothing yet; it changes nothing either way.
static bool emptyfolder(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (!d) return false;
    bool empty = true;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

bool pendingrewrite(const std::string &dir, bool &committed) {
    struct stat st {};
    if (lstat(scratch(dir).c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && emptyfolder(scratch(dir))) return false;
    std::vector<std::string> fresh, dropped;
    committed = readlist(scratch(dir) + "/" + kSwitchList, fresh, dropped);
    return true;
}

Settled settle(const std::string &dir, std::string &why) {
    bool committed = false;
    if (!pendingrewrite(dir, committed)) {
        // An empty folder left behind goes without a word.
        if (emptyfolder(scratch(dir)) && rmdir(scratch(dir).c_str()) == 0) syncpath(dir);
        return Settled::nothing;
    }
    struct stat st {};
    if (lstat(scratch(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        why = failure("cannot use", scratch(dir));
        return Settled::failed;
    }
    if (!committed) return removescratch(dir, why) ? Settled::rolledback : Settled::failed;
    std::vector<std::string> fresh, dropped;
    readlist(scratch(dir) + "/" + kSwitchList, fresh, dropped);
    return complete(dir, fresh, dropped, why) ? Settled::completed : Settled::failed;
}

bool commitrewrite(const std::string &dir, const std::vector<std::string> &fresh,
                   const std::vector<std::string> &dropped, bool &committed, std::string &why) {
    committed = false;
    std::string text;
    for (const std::string &name : fresh) text += "new " + name + "\n";
    for (const std::string &name : dropped) text += "drop " + name + "\n";
    text += "end\n";
    const std::string folder = scratch(dir), part = folder + "/" + kSwitchList + ".part",
                      list = folder + "/" + kSwitchList;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = failure("cannot create", part);
        return false;
    }
    bool ok = writeall(fd, text);
    if (ok) {
        int rc;
        do rc = fsync(fd);
        while (rc != 0 && errno == EINTR);
        ok = rc == 0;
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    if (!ok) {
        why = failure("cannot write", part);
        unlink(part.c_str());
        return false;
    }
    if (rename(part.c_str(), list.c_str()) != 0) {
        why = failure("cannot write", list);
        unlink(part.c_str());
        return false;
    }
    // The commit point: once the folder's entry for the list is durable, the
    // new data stand even if nothing after this line runs.
    if (!syncpath(folder)) {
        // Unknown whether the rename reached the disk: take it as made, so
        // the moves are finished (a list that did not persist rolls back).
        committed = true;
        why = failure("cannot sync", folder);
        return false;
    }
    committed = true;
    return complete(dir, fresh, dropped, why);
}

}  // namespace vnl::compat
