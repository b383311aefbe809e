/*
 * Works out which generator, headers, library, flags and C compiler to use, and leaves them in one
 * Toolchain. An installed tree around the given directory is tried first, then the paths fixed at
 * build time. Whether the C compiler can be run is asked separately, so locating the rest succeeds
 * even without one.
 */
#include "toolchain.h"

#include "vnlc_config.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace vnlc {

namespace {

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool installed(const fs::path &bin, Toolchain &tc) {
    fs::path prefix = bin.parent_path();
    fs::path inc = prefix / "include" / "vnl";
    fs::path lib = prefix / "lib" / "libvnlrt.a";
    // Nothing in tc is set until all three files are seen to exist, so a partial installation
    // falls through to the build tree with tc untouched.
    if (!fs::exists(inc / "video.h") || !fs::exists(lib) || !fs::exists(bin / "vnl")) return false;
    tc.vnl = (bin / "vnl").string();
    tc.includes = {inc.string()};
    tc.library = lib.string();
    return true;
}

bool buildtree(Toolchain &tc, std::string &why) {
    tc.vnl = VNLC_BUILD_VNL;
    tc.includes = {VNLC_BUILD_RUNTIME_INCLUDE};
    tc.library = VNLC_BUILD_LIBRARY;
    if (!fs::exists(fs::path(VNLC_BUILD_RUNTIME_INCLUDE) / "video.h")) {
        why = "cannot find the runtime headers beside vnlc or in " VNLC_BUILD_RUNTIME_INCLUDE;
        return false;
    }
    return true;
}

// A program by the rules of execvp: a name with a '/' as it is, any other
// name in the directories of PATH.
bool runnable(const std::string &name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets the empty entry after a trailing colon be seen: for "/bin:" start reaches 5, the
    // length, and that entry stands for the current directory.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        // Directories usually carry the execute bit too, so access alone would accept one named
        // like the program.
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

const char *const COMPILERS[] = {"gcc", "cc"};

}  // namespace

std::string selfdirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

bool locatetoolchain(const std::string &selfdir, Toolchain &tc, std::string &why) {
    if (!installed(fs::path(selfdir), tc) && !buildtree(tc, why)) return false;
    tc.cflags = words(VNLC_EXTRA_FLAGS);
    tc.ldflags = words(VNLC_EXTRA_FLAGS);
    for (const std::string &w : words(VNLC_LINK_LIBRARIES)) tc.ldflags.push_back(w);
    const char *cc = std::getenv("CC");
    // An empty CC counts as unset. A non-empty CC is kept unchecked here and the fallback names
    // are then skipped; compilerfound tests it later.
    tc.cc = cc && *cc ? cc : "";
    for (const char *name : COMPILERS)
        if (tc.cc.empty() && runnable(name)) tc.cc = name;
    return true;
}

bool compilerfound(const Toolchain &tc, std::string &why) {
    if (runnable(tc.cc)) return true;
    const char *cc = std::getenv("CC");
    if (cc && *cc)
        why = "the C compiler '" + tc.cc + "' that CC names is not found";
    else
        why = "no C compiler found (looked for gcc, cc; set CC)";
    return false;
}

}  // namespace vnlc
