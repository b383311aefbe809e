// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes away. Every test suite takes its
// scratch space from here, so nothing is left behind in /tmp.
#pragma once

#include <filesystem>
#include <string>

namespace vnl::test {

class TempDir {
  public:
    // Makes <parent>/<prefix>.XXXXXX, the parent being the system's
    // temporary folder when empty; throws std::runtime_error on failure.
    explicit TempDir(const std::string &prefix = "vnl-test", const std::filesystem::path &parent = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // path() / name
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace vnl::test
