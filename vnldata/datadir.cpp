// datadir.cpp - reading the files of a data directory, and building a new one
// with the runtime's operations (create, the B-tree insert, mwrite).
#include "datadir.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>

#include "datadir_lock.h"
#include "datadir_rewrite.h"
#include "fields.h"
#include "files.h"
#include "files_backend.h"

namespace vnl::data {

// Reads by seeking to the end for the size, then filling a buffer of that size in one read. `out`
// is emptied first, so a tolerated missing file leaves it empty rather than holding old bytes. An
// empty file skips the read and succeeds.
bool loadfile(const fs::path &p, Bytes &out, std::string &why, bool missingok) {
    out.clear();
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        if (missingok) return true;
        why = "cannot open " + p.string() + ": no such file";
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        why = "cannot open " + p.string() + ": " + std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    // The end position is the byte count; the stream must go back to 0 afterwards or the read
    // would start at the end.
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    out.resize(size);
    if (size && !in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(size))) {
        why = "cannot read " + p.string();
        return false;
    }
    return true;
}

// Takes over the mapping or the held bytes without copying them. Moving a vector hands over its
// buffer, so `data_` still points at the right bytes when they came from hold(). The source is
// left empty with no mapping, so its destructor cannot unmap memory that now belongs to this view.
View::View(View &&o) noexcept
    : data_(o.data_), size_(o.size_), mapping_(o.mapping_), held_(std::move(o.held_)) {
    o.data_ = nullptr;
    o.size_ = 0;
    o.mapping_ = nullptr;
}

// Ends this view first, which unmaps its old file, and then builds it anew in the same storage
// through the move constructor. The self check matters: without it the view would destroy the
// bytes it is about to take.
View &View::operator=(View &&o) noexcept {
    if (this != &o) {
        this->~View();
        new (this) View(std::move(o));
    }
    return *this;
}

View::~View() {
    // `mapping_` is set only by map(), so bytes given to hold() or an empty view have nothing to
    // unmap; `held_` frees itself.
    if (mapping_) ::munmap(mapping_, size_);
}

// Resetting the view first drops an earlier mapping. The pointer is taken after the move, from the
// buffer the view now owns, so the bytes live as long as the view does.
void View::hold(Bytes bytes) {
    *this = View();
    held_ = std::move(bytes);
    data_ = held_.data();
    size_ = held_.size();
}

// The old content is dropped before the open, so on failure the view is empty and not still
// showing the previous file.
bool View::map(const fs::path &p, std::string &why, bool missingok) {
    *this = View();
    // O_NOFOLLOW makes a symbolic link in the last path component fail to open, and O_NONBLOCK
    // keeps the open from waiting on a FIFO; what opens but is no regular file is turned away by
    // the fstat below.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT && missingok) return true;
        why = "cannot open " + p.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "cannot read " + p.string() + ": no regular file";
        ::close(fd);
        return false;
    }
    // mmap refuses a length of zero, so an empty file keeps the null pointer and size 0 and still
    // counts as read.
    if (st.st_size > 0) {
        void *m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            why = "cannot read " + p.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // The mapping outlives the descriptor, which is why the file can be closed right after.
        // Being shared, it refers to the file's own pages, not to a private copy.
        mapping_ = m;
        data_ = static_cast<const uint8_t *>(m);
        size_ = static_cast<size_t>(st.st_size);
    }
    ::close(fd);
    return true;
}

int32_t le32(const uint8_t *b, size_t size, int64_t at) {
    // The four bytes must lie wholly inside: with size 10, offset 6 is read and offset 7 gives
    // INT32_MIN. Since that value is negative and not -1, a chain walk takes it as a broken
    // position, not as a regular end.
    if (at < 0 || at + 4 > static_cast<int64_t>(size)) return INT32_MIN;
    return format::get32(b + at);
}

std::string foldedkey(const uint8_t *p, int n) {
    std::string out(static_cast<size_t>(n), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(format::foldkeybyte(p[i]));
    return out;
}

void put32(uint8_t *p, int32_t v) {
    format::put32(p, v);
}

bool DirImage::load(const fs::path &d, const Layout &l, std::string &why) {
    // Table files are passed over because their rows lie in misc.dat, and an index is mapped just
    // for files with a key. A file that is missing still gets its entry in the map, with an empty
    // view, so the `at` lookups by name find it.
    dir = d;
    // A missing misc.dat reads empty (repair rebuilds it from the records;
    // the other commands refuse such a directory before).
    if (!misc.map(d / "misc.dat", why, true)) return false;
    for (const File &f : l.files) {
        if (f.istable()) continue;
        // A file the program has not created yet holds no records.
        if (!dat[f.name].map(d / (f.name + ".dat"), why, true)) return false;
        if (f.keylength > 0 && !idx[f.name].map(d / (f.name + ".idx"), why, true)) return false;
    }
    return true;
}

std::vector<int32_t> livechain(const File &f, const DirImage &d) {
    std::vector<int32_t> out;
    const View &dat = d.dat.at(f.name);
    // Counts whole records only, and none beyond what a 32-bit position can reach. A file of 250
    // bytes with records of 100 gives 2; the 50 bytes left over are no record.
    const int64_t records = std::min<int64_t>(static_cast<int64_t>(dat.size()), kMaxPosition) / f.recordsize;
    std::vector<bool> seen(static_cast<size_t>(records), false);
    // An empty misc.dat makes header() return INT32_MIN, so the walk ends at once with no
    // positions.
    for (int32_t pos = d.header(f, format::HEADER_FIRSTRECORD); pos != -1;) {
        // A position has to be the start of a record inside the file. With records of 100 and 2 of
        // them, 100 is accepted, while 150 (not a multiple) and 200 (index 2) end the walk.
        if (pos < 0 || pos % f.recordsize != 0 || pos / f.recordsize >= records) break;
        // Chains come from a file that may be damaged; without this mark a next pointer leading
        // back would loop forever. What was gathered before the repeat is still returned.
        if (seen[static_cast<size_t>(pos / f.recordsize)]) break;
        seen[static_cast<size_t>(pos / f.recordsize)] = true;
        out.push_back(pos);
        pos = le32(dat, int64_t{pos} + format::RECORD_NEXT);
    }
    return out;
}

// The pointers lead into the image's views, not to copies, so they hold only while the image stays
// loaded.
std::vector<const uint8_t *> liverecords(const File &f, const DirImage &d) {
    std::vector<const uint8_t *> out;
    if (f.istable()) {
        for (int32_t i = 0; i < f.tablesize; ++i) {
            const int64_t at = format::tablerecord(f.miscoff, i, f.recordsize);
            // A table row cut off by the end of misc.dat ends the list, so a short file gives
            // fewer than `tablesize` rows.
            if (at + f.recordsize > static_cast<int64_t>(d.misc.size())) break;
            out.push_back(d.misc.data() + at);
        }
        return out;
    }
    const View &dat = d.dat.at(f.name);
    for (int32_t pos : livechain(f, d)) out.push_back(dat.data() + pos);
    return out;
}

namespace {

const layout::Child *chainblock(const File &parent, const std::string &child) {
    for (const auto &c : parent.children)
        if (c.child == child) return &c;
    return nullptr;
}

// Sets the link members of every child and the first/last of every parent,
// for records that will lie at index * recordsize.
void setlinks(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files) {
    // Positions are worked out before anything is written: record i will lie at i * recordsize.
    // This agrees with the files only because writerecords adds the records in the same order to
    // new files. The parents' first and last must already be -1 (clearchains), since a parent
    // without children is not touched here.
    for (const File &f : l.files) {
        if (f.istable()) continue;
        auto &records = files[f.name];
        for (size_t li = 0; li < f.links.size(); ++li) {
            const File *parent = l.file(f.links[li].parent);
            if (!parent || parent->istable()) continue;
            const layout::Child *block = chainblock(*parent, f.name);
            if (!block) continue;
            auto &parents = files[parent->name];
            const int off = f.links[li].offset;
            // For each parent, the index of the child linked last so far, or -1 while it has none.
            // With it the chain grows at its end in one pass, and children stand in record order.
            std::vector<int64_t> last(parents.size(), -1);
            for (size_t i = 0; i < records.size(); ++i) {
                NewRecord &r = records[i];
                // A record with fewer parent entries than its file has links counts as having no
                // parent for the rest.
                const int64_t p = li < r.parents.size() ? r.parents[li] : -1;
                uint8_t *link = r.bytes.data() + off;
                format::setlinkparent(link, -1);
                format::setlinknext(link, -1);
                format::setlinkprev(link, -1);
                // The link was set to -1 just above, so a record without a parent, or with an
                // index outside the parent file, stays off every chain of this link.
                if (p < 0 || p >= static_cast<int64_t>(parents.size())) continue;
                const auto pos = static_cast<int32_t>(int64_t(i) * f.recordsize);
                uint8_t *chain = parents[static_cast<size_t>(p)].bytes.data() + block->offset;
                format::setlinkparent(link, static_cast<int32_t>(p * parent->recordsize));
                // With records of 50 bytes and records 0 and 2 under one parent: record 0 makes
                // first and last 0; record 2 sets record 0's next to 100, its own prev to 0 and
                // the parent's last to 100.
                if (last[static_cast<size_t>(p)] < 0) {
                    format::setchildrenfirst(chain, pos);
                } else {
                    const auto prev = static_cast<size_t>(last[static_cast<size_t>(p)]);
                    format::setlinknext(records[prev].bytes.data() + off, pos);
                    format::setlinkprev(link, static_cast<int32_t>(int64_t(prev) * f.recordsize));
                }
                format::setchildrenlast(chain, pos);
                last[static_cast<size_t>(p)] = static_cast<int64_t>(i);
            }
        }
    }
}

void clearchains(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files) {
    // Input bytes may carry first and last positions from the place they were read. They are
    // cleared here before setlinks fills in those of parents that have children; otherwise a
    // childless parent would keep a position that means nothing in the new files.
    for (const File &f : l.files)
        for (NewRecord &r : files[f.name])
            for (const auto &c : f.children) {
                format::setchildrenfirst(r.bytes.data() + c.offset, -1);
                format::setchildrenlast(r.bytes.data() + c.offset, -1);
            }
}

// Writes a whole file and syncs it; false with errno set.
bool writefile(const fs::path &p, const uint8_t *bytes, size_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is sent again from `done`; an interrupted
    // call is simply repeated.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = done == size && ::fsync(fd) == 0;
    // close can change errno, so the value left by a failed write or fsync is kept over it.
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) errno = saved;
    return ok;
}

bool writefile(const fs::path &p, const std::string &text) {
    return writefile(p, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Copies a file, synced; stretches of zero bytes are left as holes, so a
// sparse file stays sparse. False with the reason.
bool copyfile(const fs::path &from, const fs::path &to, std::string &why) {
    View source;
    if (!source.map(from, why)) return false;
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    constexpr size_t kChunk = 64 * 1024;
    for (size_t at = 0; ok && at < source.size(); at += kChunk) {
        const size_t n = std::min(kChunk, source.size() - at);
        const uint8_t *p = source.data() + at;
        // A skipped block is never written, and pwrite at explicit offsets leaves a hole there. A
        // file of 200 KB is looked at in blocks from 0, 64, 128 and 192 KB, the last one 8 KB
        // long.
        if (std::all_of(p, p + n, [](uint8_t b) { return b == 0; })) continue;
        for (size_t done = 0; ok && done < n;) {
            const ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w == 0) errno = ENOSPC;
            ok = w > 0;
            if (ok) done += static_cast<size_t>(w);
        }
    }
    // The length has to be set explicitly: if the last block was zeros and skipped, the copy would
    // otherwise end too early.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(source.size())) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
        errno = saved;
        why = "cannot copy " + from.filename().string() + " into " + to.parent_path().string() + ": " +
              std::strerror(errno);
    }
    return ok;
}

// Whether the file system of `dir` has `bytes` free; false with the
// reason in the tool's own words.
bool roomfor(const fs::path &dir, uint64_t bytes, const char *what, std::string &why) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return true;  // unknown: the writes will tell
    // f_bavail counts the blocks open to an unprivileged user, in units of f_frsize; widening
    // first keeps the product from overflowing on systems with narrower fields.
    const uint64_t free = uint64_t{st.f_bavail} * st.f_frsize;
    if (free >= bytes) return true;
    why = "not enough free space beside " + dir.string() + " for " + what + ": about " +
          std::to_string(bytes / 1024 + 1) + " KB needed, " + std::to_string(free / 1024) + " KB free";
    return false;
}

// misc.dat: the blank header of every record file and the rows of every
// table, in the order of their areas. False with the reason.
bool writemisc(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, const fs::path &dir,
               std::string &why) {
    // The calls below pass no offset, so the areas have to be written in ascending `miscoff` for
    // each to land where the layout expects it, whatever order the layout lists its files in.
    std::vector<const File *> bymisc;
    for (const File &f : l.files) bymisc.push_back(&f);
    std::sort(bymisc.begin(), bymisc.end(),
              [](const File *a, const File *b) { return a->miscoff < b->miscoff; });
    const std::string miscpath = (dir / "misc.dat").string();
    // `miscfile` is the runtime's own handle, set here because mblank3, mblank4 and mwrite take
    // none as an argument. It stays open on return, also after a failure; builddir closes it once
    // the records are in.
    miscfile = ::open(miscpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (miscfile < 0) {
        why = "cannot create " + miscpath;
        return false;
    }
    for (const File *f : bymisc) {
        if (!f->istable()) {
            // The header blanked for an indexed file differs from that of a file without a key.
            if (f->keylength > 0)
                mblank4();
            else
                mblank3();
            continue;
        }
        auto &rows = files[f->name];
        // A table's area has a fixed number of rows; one too many or too few would shift the areas
        // that follow.
        if (static_cast<int64_t>(rows.size()) != f->tablesize) {
            why = "table " + f->name + " needs " + std::to_string(f->tablesize) + " rows, not " +
                  std::to_string(rows.size());
            return false;
        }
        for (NewRecord &r : rows) mwrite(r.bytes.data(), f->recordsize);
    }
    return true;
}

// The records of one file, in order, through the runtime's own create (and
// the B-tree insert of an indexed file). False with the reason.
bool writerecords(const File &f, std::vector<NewRecord> &records, const fs::path &dir, std::string &why) {
    // The record file is described to the backend by its handle, record size and `miscoff`, the
    // place of its header in misc.dat, so writemisc must have run before. An index handle of -1
    // marks a file without a key.
    const int handle = opencreate((dir / (f.name + ".dat")).c_str());
    const files::RecordFile file{handle, f.recordsize, f.miscoff};
    files::IndexFile index{-1, f.keylength};
    if (f.keylength > 0) index.handle = opencreate((dir / (f.name + ".idx")).c_str());
    bool ok = true;
    // The records go in as operations of about a megabyte each: one commit
    // (and one journal entry) for each, not one for every record. The
    // scratch folder is synced as a whole at the end.
    constexpr int64_t kPerOperation = 1 << 20;
    int64_t held = 0;
    files::backend().beginoperation();
    for (NewRecord &r : records) {
        held += f.recordsize;
        // Checked before the record is added: with records of 1000 bytes the sum reaches 1,048,000
        // after 1048 of them, and the 1049th closes the first operation and goes into the next.
        if (held >= kPerOperation) {
            files::backend().endoperation();
            files::backend().beginoperation();
            held = 0;
        }
        // The chain member of a record from elsewhere in an old file is
        // cleared: create links it behind the last record but keeps the
        // rest as given (an old next would end the new chain, an old prev
        // start it).
        format::setrecordnext(r.bytes.data(), -1);
        format::setrecordprev(r.bytes.data(), -1);
        if (index.handle < 0) {
            files::backend().create(file, r.bytes.data());
            continue;
        }
        // The records go in in order: each takes the next position, under
        // its key.
        const files::Position pos = files::backend().reserve(file, index);
        const char *key = reinterpret_cast<const char *>(r.bytes.data() + f.keyoffset);
        // The position is reserved before the key is tried. When the insert is refused, the
        // position is given back and the build of this file stops, so `ok` is false and builddir
        // discards the scratch folder.
        if (!files::backend().insertkeyed(file, index, key, pos, r.bytes.data())) {
            files::backend().release(file, pos);
            why = f.name + ": key '" + decode(keyfield(f), r.bytes.data()) + "' occurs twice" +
                  (r.source >= 0 ? " (" + std::to_string(r.source) + ")" : std::string());
            ok = false;
            break;
        }
    }
    // Reached after a duplicate key as well as at the normal end, so the operation begun last is
    // closed before the handles are.
    files::backend().endoperation();
    ::close(handle);
    if (index.handle >= 0) ::close(index.handle);
    return ok;
}

// The layout file and the description beside the records, then every file
// synced (those the runtime wrote too) and the folder that names them.
bool finishscratch(const Layout &l, const fs::path &dir, const std::string &description, std::string &why) {
    if (!writefile(dir / layout::kLayoutFile, layout::layouttext(l))) {
        why = "cannot write the layout file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!writefile(dir / layout::kDescriptionFile, description)) {
        why = "cannot write the description in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    // Syncing at the end covers the records, indexes and misc.dat, whose operations ran without a
    // sync of the folder. The folder itself comes last, since its entries have to reach the disk
    // too.
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (!compat::syncpath(entry.path().string())) {
            why = "cannot write " + entry.path().string() + ": " + std::strerror(errno);
            return false;
        }
    if (!compat::syncpath(dir.string())) {
        why = "cannot write in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool builddir(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, const fs::path &target,
              const std::string &description, std::string &why) {
    // The result is left in the scratch folder inside `target`, and the data files of `target`
    // itself are not touched; replacedir puts the new ones in place. `files` is changed on the
    // way: its chain and link members are overwritten.
    const fs::path dir = scratchdir(target);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!fs::create_directory(dir, ec) || ec) {
        why = "cannot create " + dir.string();
        return false;
    }
    // The order counts: chains are cleared, then linked, and only then are bytes written. misc.dat
    // comes before the records because its headers must exist when records are added.
    clearchains(l, files);
    setlinks(l, files);
    bool ok = writemisc(l, files, dir, why);
    for (const File &f : l.files)
        if (ok && !f.istable()) ok = writerecords(f, files[f.name], dir, why);
    // Closed on success and failure alike, and set back to -1 so the runtime's handle does not
    // name a closed descriptor.
    if (miscfile >= 0) ::close(miscfile);
    miscfile = -1;
    ok = ok && finishscratch(l, dir, description, why);
    if (!ok) dropscratch(target);
    return ok;
}

fs::path scratchdir(const fs::path &dir) {
    return dir / compat::kScratchDir;
}

void dropscratch(const fs::path &dir) {
    std::error_code ec;
    fs::remove_all(scratchdir(dir), ec);
}

std::vector<std::string> datafilenames(const Layout &l) {
    // misc.jnl: the runtime's journal of an operation under way.
    std::vector<std::string> names{"misc.dat", "misc.jnl", layout::kLayoutFile, layout::kDescriptionFile};
    for (const File &f : l.files) {
        if (f.istable()) continue;
        names.push_back(f.name + ".dat");
        if (f.keylength > 0) names.push_back(f.name + ".idx");
    }
    return names;
}

namespace {

constexpr const char *kIncomplete = "-incomplete";

fs::path parentof(const fs::path &dir) {
    // Gives the directory's own absolute path without a trailing slash, not its parent. "data/"
    // normalizes to a path with an empty last name, so one step up yields ".../data", to which a
    // suffix such as ".backup-" can be added.
    fs::path base = fs::absolute(dir).lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    return base;
}

}  // namespace

fs::path backup(const fs::path &dir, const Layout &l, const std::map<std::string, Bytes> &extra,
                std::string &why) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The stamp is in UTC, so names sort by time and do not repeat when local clocks are set back.
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const fs::path base = parentof(dir);
    fs::path target = base.string() + ".backup-" + stamp;
    std::error_code ec;
    // A name counts as taken if either the finished or the incomplete folder has it. A second
    // backup within the same second gets "-2", the next "-3".
    for (int n = 2; fs::exists(target, ec) || fs::exists(target.string() + kIncomplete, ec); ++n)
        target = base.string() + ".backup-" + stamp + "-" + std::to_string(n);
    // Begins with 64 KB to spare for the folder and small files, then adds what the files occupy.
    uint64_t bytes = 64 * 1024;
    for (const std::string &name : datafilenames(l)) {
        struct stat st {};
        // st_blocks counts units of 512 bytes really allocated, so 8 blocks add 4096. A sparse
        // file is thus counted by its data and not by its length, in keeping with copyfile, which
        // leaves holes. A missing file adds nothing.
        if (::lstat((dir / name).c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    for (const auto &[name, extra_bytes] : extra) bytes += extra_bytes.size();
    if (!roomfor(base.parent_path(), bytes, "the backup", why)) return {};
    // Built under a name that says it is not whole, renamed once it is.
    const fs::path partial = target.string() + kIncomplete;
    if (!fs::create_directory(partial, ec)) {
        why = "cannot create the backup folder " + partial.string() + ": " + ec.message();
        return {};
    }
    auto fail = [&](const std::string &reason) {
        why = reason + "; the incomplete backup folder " + partial.string() + " is removed";
        fs::remove_all(partial, ec);
        return fs::path();
    };
    for (const std::string &name : datafilenames(l)) {
        if (!fs::exists(dir / name, ec)) continue;
        if (!copyfile(dir / name, partial / name, why)) return fail(why);
    }
    // Written after the copies, so an extra with the name of a data file would replace that copy.
    for (const auto &[name, bytes] : extra)
        if (!writefile(partial / name, bytes.data(), bytes.size()))
            return fail("cannot write " + (partial / name).string() + ": " + std::strerror(errno));
    // The folder's entries are synced before the rename, so the final name does not appear on disk
    // ahead of what it promises.
    if (!compat::syncpath(partial.string())) return fail("cannot write in " + partial.string());
    fs::rename(partial, target, ec);
    if (ec) return fail("cannot rename " + partial.string() + ": " + ec.message());
    if (!compat::syncpath(base.parent_path().string()))
        return fail("cannot write in " + base.parent_path().string());
    return target;
}

bool replacedir(const fs::path &dir, const Layout &old, bool &committed, std::string &why) {
    const fs::path scratch = scratchdir(dir);
    std::error_code ec;
    std::vector<std::string> fresh, dropped;
    // The journal the build's own operations kept in the folder stays
    // there: it belongs to their writing, not to the directory.
    for (const auto &entry : fs::directory_iterator(scratch, ec))
        if (entry.path().filename() != "misc.jnl") fresh.push_back(entry.path().filename().string());
    // The binary search below needs the names in order.
    std::sort(fresh.begin(), fresh.end());
    // symlink_status looks at the name itself, so a link that leads nowhere is still found and
    // dropped. Because misc.jnl is kept out of `fresh`, a journal lying in `dir` is among the
    // dropped files: it belongs to the old data.
    for (const std::string &name : datafilenames(old))
        if (!std::binary_search(fresh.begin(), fresh.end(), name) &&
            fs::exists(fs::symlink_status(dir / name, ec)))
            dropped.push_back(name);
    return compat::commitrewrite(dir.string(), fresh, dropped, committed, why);
}

bool buildimage(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files,
                const std::string &description, DirImage &image, std::string &why) {
    // mkdtemp writes the chosen name into this array, so it cannot be a constant string.
    char pattern[] = "/tmp/vnldata-build.XXXXXX";
    if (!mkdtemp(pattern))
        return why = std::string("cannot make a folder to build in: ") + std::strerror(errno), false;
    const fs::path dir = pattern;
    bool committed = false;
    // The folder starts empty, so the swap only moves the new files up from the scratch folder to
    // where load() looks for them. Each step runs only if the one before it succeeded, and `why`
    // is that of the step that failed.
    const bool built = builddir(l, files, dir, description, why) && replacedir(dir, l, committed, why) &&
                       image.load(dir, l, why);
    std::error_code ec;
    // Removing the files does not end their mappings: the image stays readable until its views go,
    // though `image.dir` then names a folder that is gone.
    fs::remove_all(dir, ec);
    return built;
}

bool finishreplace(const fs::path &dir, std::string &why) {
    // Both outcomes that settle an interrupted rewrite go on to the backup check below; only a
    // failure returns early, with the reason from settle.
    switch (compat::settle(dir.string(), why)) {
        case compat::Settled::nothing:
            break;
        case compat::Settled::rolledback:
            std::fprintf(
                stderr,
                "vnldata: a rewrite of the files in %s was cut short before it took effect: they hold "
                "the data they held before it (its unfinished files are removed)\n",
                dir.c_str());
            break;
        case compat::Settled::completed:
            std::fprintf(
                stderr,
                "vnldata: a rewrite of the files in %s was cut short after it took effect: it is now "
                "complete, they hold its new data\n",
                dir.c_str());
            break;
        case compat::Settled::failed:
            return false;
    }
    // A backup whose copy was cut short is named so; say it once here.
    const fs::path base = parentof(dir);
    // Matches the names backup() makes for this directory, so incomplete backups of a neighbouring
    // one are not reported.
    const std::string prefix = base.filename().string() + ".backup-";
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(base.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // The length is tested first so that the subtraction cannot wrap around for a short name.
        // Such a folder is only reported, not removed.
        if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(kIncomplete) &&
            name.compare(name.size() - std::strlen(kIncomplete), std::string::npos, kIncomplete) == 0)
            std::fprintf(stderr, "vnldata: %s is an incomplete backup (its copy was cut short)\n",
                         entry.path().c_str());
    }
    return true;
}

bool pendingreplace(const fs::path &dir, std::string &why) {
    bool committed = false;
    // Here false is the good answer: nothing is pending and `why` is untouched. true means the
    // caller has to stop with the reason.
    if (!compat::pendingrewrite(dir.string(), committed)) return false;
    why = "a rewrite of the files in " + dir.string() + " by vnldata was cut short " +
          (committed ? "after it took effect" : "before it took effect") +
          "; nothing was read. vnldata repair, migrate or a start of the program completes it";
    return true;
}

bool lockdir(const fs::path &dir, std::string &why) {
    if (vnl_datadir_trylock(dir.c_str()) >= 0) return true;
    // EWOULDBLOCK is the sign that another holder has the lock; other errors are reported as a
    // failure to open the directory. errno has to be read before anything else can change it.
    why = errno == EWOULDBLOCK ? "the data files in " + dir.string() + " are in use by a program"
                               : "cannot open " + dir.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace vnl::data
