#include "toolchain.h"

#include "vnlc_config.h"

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
    tc.cc = cc && *cc ? cc : "gcc";
    return true;
}

}  // namespace vnlc
