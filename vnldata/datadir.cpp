// datadir.cpp - reading the files of a data directory, and building a new one
// with the runtime's operations (create, the B-tree insert, mwrite).
#include "datadir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>

#include "datadir_lock.h"
#include "fields.h"
#include "files.h"
#include "files_backend.h"

namespace vnl::data {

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
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    out.resize(size);
    if (size && !in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(size))) {
        why = "cannot read " + p.string();
        return false;
    }
    return true;
}

int32_t le32(const Bytes &b, int64_t at) {
    if (at < 0 || at + 4 > static_cast<int64_t>(b.size())) return INT32_MIN;
    return format::get32(b.data() + at);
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
    dir = d;
    if (!loadfile(d / "misc.dat", misc, why)) return false;
    for (const File &f : l.files) {
        if (f.istable()) continue;
        // A file the program has not created yet holds no records.
        if (!loadfile(d / (f.name + ".dat"), dat[f.name], why, true)) return false;
        if (f.keylength > 0 && !loadfile(d / (f.name + ".idx"), idx[f.name], why, true)) return false;
    }
    return true;
}

std::vector<int32_t> livechain(const File &f, const DirImage &d) {
    std::vector<int32_t> out;
    const Bytes &dat = d.dat.at(f.name);
    const int64_t records = static_cast<int64_t>(dat.size()) / f.recordsize;
    std::vector<bool> seen(static_cast<size_t>(records), false);
    for (int32_t pos = d.header(f, format::HEADER_FIRSTRECORD); pos != -1;) {
        if (pos < 0 || pos % f.recordsize != 0 ||
            int64_t{pos} + f.recordsize > static_cast<int64_t>(dat.size()))
            break;
        if (seen[static_cast<size_t>(pos / f.recordsize)]) break;
        seen[static_cast<size_t>(pos / f.recordsize)] = true;
        out.push_back(pos);
        pos = le32(dat, int64_t{pos} + format::RECORD_NEXT);
    }
    return out;
}

std::vector<const uint8_t *> liverecords(const File &f, const DirImage &d) {
    std::vector<const uint8_t *> out;
    if (f.istable()) {
        for (int32_t i = 0; i < f.tablesize; ++i) {
            const int64_t at = format::tablerecord(f.miscoff, i, f.recordsize);
            if (at + f.recordsize > static_cast<int64_t>(d.misc.size())) break;
            out.push_back(d.misc.data() + at);
        }
        return out;
    }
    const Bytes &dat = d.dat.at(f.name);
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
            std::vector<int64_t> last(parents.size(), -1);
            for (size_t i = 0; i < records.size(); ++i) {
                NewRecord &r = records[i];
                const int64_t p = li < r.parents.size() ? r.parents[li] : -1;
                uint8_t *link = r.bytes.data() + off;
                format::setlinkparent(link, -1);
                format::setlinknext(link, -1);
                format::setlinkprev(link, -1);
                if (p < 0 || p >= static_cast<int64_t>(parents.size())) continue;
                const auto pos = static_cast<int32_t>(int64_t(i) * f.recordsize);
                uint8_t *chain = parents[static_cast<size_t>(p)].bytes.data() + block->offset;
                format::setlinkparent(link, static_cast<int32_t>(p * parent->recordsize));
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
    for (const File &f : l.files)
        for (NewRecord &r : files[f.name])
            for (const auto &c : f.children) {
                format::setchildrenfirst(r.bytes.data() + c.offset, -1);
                format::setchildrenlast(r.bytes.data() + c.offset, -1);
            }
}

bool writefile(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

bool builddir(const Layout &l, std::map<std::string, std::vector<NewRecord>> &files, const fs::path &target,
              std::string &why) {
    const fs::path dir = scratchdir(target);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!fs::create_directory(dir, ec) || ec) {
        why = "cannot create " + dir.string();
        return false;
    }
    clearchains(l, files);
    setlinks(l, files);
    std::vector<const File *> bymisc;
    for (const File &f : l.files) bymisc.push_back(&f);
    std::sort(bymisc.begin(), bymisc.end(),
              [](const File *a, const File *b) { return a->miscoff < b->miscoff; });

    const std::string miscpath = (dir / "misc.dat").string();
    miscfile = ::open(miscpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (miscfile < 0) {
        why = "cannot create " + miscpath;
        return false;
    }
    bool ok = true;
    for (const File *f : bymisc) {
        if (!f->istable()) {
            if (f->keylength > 0)
                mblank4();
            else
                mblank3();
            continue;
        }
        auto &rows = files[f->name];
        if (static_cast<int64_t>(rows.size()) != f->tablesize) {
            why = "table " + f->name + " needs " + std::to_string(f->tablesize) + " rows, not " +
                  std::to_string(rows.size());
            ok = false;
            break;
        }
        for (NewRecord &r : rows) mwrite(r.bytes.data(), f->recordsize);
    }
    for (const File &f : l.files) {
        if (!ok || f.istable()) continue;
        const int handle = opencreate((dir / (f.name + ".dat")).c_str());
        const files::RecordFile file{handle, f.recordsize, f.miscoff};
        files::IndexFile index{-1, f.keylength};
        if (f.keylength > 0) index.handle = opencreate((dir / (f.name + ".idx")).c_str());
        auto &records = files[f.name];
        for (size_t i = 0; i < records.size(); ++i) {
            NewRecord &r = records[i];
            if (index.handle < 0) {
                files::backend().create(file, r.bytes.data());
                continue;
            }
            // The records go in in order: each takes the next position, under
            // its key.
            const files::Position pos = files::backend().reserve(file, index);
            const char *key = reinterpret_cast<const char *>(r.bytes.data() + f.keyoffset);
            if (!files::backend().insertkeyed(file, index, key, pos, r.bytes.data())) {
                files::backend().release(file, pos);
                why = f.name + ": key '" + decode(keyfield(f), r.bytes.data()) + "' occurs twice" +
                      (r.source >= 0 ? " (" + std::to_string(r.source) + ")" : std::string());
                ok = false;
                break;
            }
        }
        ::close(handle);
        if (index.handle >= 0) ::close(index.handle);
    }
    ::close(miscfile);
    miscfile = -1;
    if (ok && !writefile(dir / layout::kLayoutFile, layout::layouttext(l))) {
        why = "cannot write the layout file in " + dir.string();
        ok = false;
    }
    if (ok && !writefile(dir / "complete", "")) {
        why = "cannot write in " + dir.string();
        ok = false;
    }
    if (!ok) fs::remove_all(dir, ec);
    return ok;
}

fs::path scratchdir(const fs::path &dir) {
    return dir / ".vnldata-new";
}

std::vector<std::string> datafilenames(const Layout &l) {
    // misc.jnl: the runtime's journal of an operation under way.
    std::vector<std::string> names{"misc.dat", "misc.jnl", layout::kLayoutFile};
    for (const File &f : l.files) {
        if (f.istable()) continue;
        names.push_back(f.name + ".dat");
        if (f.keylength > 0) names.push_back(f.name + ".idx");
    }
    return names;
}

fs::path backup(const fs::path &dir, const Layout &l, std::string &why) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path base = fs::absolute(dir).lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    fs::path target = base.string() + ".backup-" + stamp;
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec); ++n)
        target = base.string() + ".backup-" + stamp + "-" + std::to_string(n);
    if (!fs::create_directory(target, ec)) {
        why = "cannot create the backup folder " + target.string();
        return {};
    }
    for (const std::string &name : datafilenames(l)) {
        if (!fs::exists(dir / name, ec)) continue;
        fs::copy_file(dir / name, target / name, ec);
        if (ec) {
            why = "cannot copy " + name + " into " + target.string() + ": " + ec.message();
            return {};
        }
    }
    return target;
}

bool replacedir(const fs::path &dir, std::string &why) {
    const fs::path scratch = scratchdir(dir);
    std::error_code ec;
    // Data files of the old set that the new one lacks (an index no longer
    // kept) go first; then every new file by one rename.
    std::set<std::string> fresh;
    for (const auto &entry : fs::directory_iterator(scratch, ec))
        fresh.insert(entry.path().filename().string());
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if ((ext == ".dat" || ext == ".idx") && !fresh.count(name) && entry.is_regular_file())
            fs::remove(entry.path(), ec);
    }
    for (const std::string &name : fresh) {
        if (name == "complete") continue;
        fs::rename(scratch / name, dir / name, ec);
        if (ec) {
            why = "cannot move " + name + " into " + dir.string() + ": " + ec.message();
            return false;
        }
    }
    fs::remove_all(scratch, ec);
    return true;
}

bool finishreplace(const fs::path &dir, std::string &why) {
    const fs::path scratch = scratchdir(dir);
    std::error_code ec;
    if (!fs::exists(scratch, ec)) return true;
    if (fs::exists(scratch / "complete", ec)) {
        std::fprintf(stderr, "vnldata: finishing an interrupted replacement of the files in %s\n",
                     dir.c_str());
        return replacedir(dir, why);
    }
    fs::remove_all(scratch, ec);
    return true;
}

bool lockdir(const fs::path &dir, std::string &why) {
    if (vnl_datadir_trylock(dir.c_str()) >= 0) return true;
    why = errno == EWOULDBLOCK ? "the data files in " + dir.string() + " are in use by a program"
                               : "cannot open " + dir.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace vnl::data
