/*
 * Creates a uniquely named directory on construction and deletes its whole tree on destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vnl::test {

TempDir::TempDir(const std::string &prefix, const std::filesystem::path &parent) {
    const std::filesystem::path in = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    // mkdtemp() overwrites the X's in place, so pattern holds the real name only after it
    // succeeds.
    std::string pattern = (in / (prefix + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    // Failures land in ec and are dropped: a destructor must not throw.
    std::error_code ec;
    // Tests may leave read-only folders behind (permission tests).
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vnl::test
