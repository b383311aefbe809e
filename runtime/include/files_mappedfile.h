// files_mappedfile.h - a file's bytes for reading only, as the integrity walk
// needs them: a regular file is mapped read-only (the walk's own memory stays
// small, and the pages are the ones a program maps next); anything else, or a
// file the system will not map, is read into memory whole.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace vnl::files {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    ~MappedFile();

    // Opens and maps (or reads) the file; false with the reason when it
    // cannot, `missing` telling whether it does not exist. The bytes are
    // empty then.
    bool open(const std::string &path, std::string &why, bool &missing);

    std::string_view bytes() const;
    bool mapped() const { return map_ != nullptr; }
    // Gives the mapped pages back (the bytes stay valid: a later access
    // maps them again from the file), so that a walk over several files
    // does not keep them all resident at once.
    void letgo() const;

  private:
    void release();

    void *map_ = nullptr;  // the mapping, or null when the bytes are in copy_
    size_t length_ = 0;
    std::string copy_;
};

// While it lives, SIGBUS - a mapped file shortened by someone else, or a read
// error of the disk under a mapped page - writes `message` to `fd` and ends
// the process with `status` instead of killing it with a core dump. The
// previous action (and guard) comes back when it ends.
class BusExit {
  public:
    BusExit(int fd, const char *message, int status);
    BusExit(const BusExit &) = delete;
    BusExit &operator=(const BusExit &) = delete;
    ~BusExit();

  private:
    struct sigaction old_ {};
    int oldfd_;
    const char *oldmessage_;
    int oldstatus_;
};

}  // namespace vnl::files
