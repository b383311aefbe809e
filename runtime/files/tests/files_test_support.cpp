#include "files_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace filestest {

Bytes slurp(const std::string &path) {
    Bytes b;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return b;
    b.resize(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    if (pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()))
        ADD_FAILURE() << "reading " << path;
    ::close(fd);
    return b;
}

void spit(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

int32_t le32(const Bytes &b, size_t off) {
    if (off + 4 > b.size()) {
        ADD_FAILURE() << "read of 4 bytes at " << off << " past the end (" << b.size() << ")";
        return -2;
    }
    return static_cast<int32_t>(uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
                                uint32_t{b[off + 3]} << 24);
}

int16_t le16(const Bytes &b, size_t off) {
    return static_cast<int16_t>(b.at(off) | b.at(off + 1) << 8);
}

void putle32(Bytes &b, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

Store::Store(const std::vector<int> &headers) {
    miscfile = ::open(dir_.file("misc.dat").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0666);
    if (miscfile < 0) throw std::runtime_error("cannot create misc.dat");
    fds_.push_back(miscfile);
    for (int h : headers) (h == 16 ? mblank4 : mblank3)();
}

Store::~Store() {
    for (int fd : fds_) ::close(fd);
    miscfile = -1;
}

int Store::open(const std::string &name) {
    const int fd = opencreate(dir_.file(name).c_str());
    fds_.push_back(fd);
    return fd;
}

int32_t Store::header(int32_t miscoff, int field) const {
    return le32(bytes("misc.dat"), static_cast<size_t>(miscoff + 4 * field));
}

Chain walkchain(const Store &s, const std::string &dat, int32_t miscoff, int recsize) {
    const Bytes b = s.bytes(dat);
    Chain c;
    const size_t limit = b.size() / static_cast<size_t>(recsize) + 1;
    int32_t prev = -1;
    for (int32_t p = s.header(miscoff, 1); p != -1; p = le32(b, static_cast<size_t>(p))) {
        EXPECT_EQ(p % recsize, 0) << "misplaced record " << p;
        EXPECT_EQ(le32(b, static_cast<size_t>(p) + 4), prev) << "prev link of " << p;
        c.records.push_back(p);
        prev = p;
        if (c.records.size() > limit) {
            ADD_FAILURE() << "record chain has a cycle";
            break;
        }
    }
    EXPECT_EQ(s.header(miscoff, 2), prev) << "lastrecord";
    for (int32_t p = s.header(miscoff, 0); p != -1; p = le32(b, static_cast<size_t>(p))) {
        c.freelist.push_back(p);
        if (c.freelist.size() > limit) {
            ADD_FAILURE() << "free list has a cycle";
            break;
        }
    }
    return c;
}

std::string fold(std::string s) {
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
    return s;
}

namespace {

struct IndexWalk {
    const Bytes &b;
    int k, m;
    IndexContents out;
    std::set<int32_t> seen;
    int leafdepth = -1;

    int count(int32_t p) const { return le16(b, static_cast<size_t>(p) + 510); }
    int32_t child(int32_t p, int i) const { return le32(b, static_cast<size_t>(p) + 4 * i); }
    int32_t recpos(int32_t p, int i) const { return le32(b, static_cast<size_t>(p + 4 * (m + i))); }
    std::string key(int32_t p, int i) const {
        const auto *at = b.data() + p + 8 * m - 4 + i * k;
        return std::string(at, at + k);
    }

    const uint8_t *keyat(int32_t p, int i) const { return b.data() + p + 8 * m - 4 + i * k; }
    int compare(const uint8_t *x, const uint8_t *y) const {
        return vnl_memicmp(x, y, static_cast<size_t>(k));
    }

    // Visits the subtree at p whose keys lie strictly between lo and hi
    // (null = unbounded).
    void visit(int32_t p, int depth, const uint8_t *lo, const uint8_t *hi) {
        ASSERT_TRUE(p >= 0 && p % 512 == 0 && static_cast<size_t>(p) + 512 <= b.size())
            << "page position " << p;
        ASSERT_TRUE(seen.insert(p).second) << "page " << p << " reached twice";
        ASSERT_LT(depth, 32);
        const int n = count(p);
        ASSERT_TRUE(n >= 0 && n <= m - 1) << "count " << n << " of page " << p;
        if (p != 0) {
            EXPECT_GE(n, (m - 1) / 2) << "underfull page " << p;
        }
        const bool leaf = child(p, 0) == -1;
        for (int i = 0; i < n; ++i) {
            const uint8_t *key = keyat(p, i);
            if (i > 0 && compare(keyat(p, i - 1), key) >= 0) ADD_FAILURE() << "order in page " << p;
            if (lo && compare(lo, key) >= 0) ADD_FAILURE() << "key below its subtree bound in page " << p;
            if (hi && compare(key, hi) >= 0) ADD_FAILURE() << "key above its subtree bound in page " << p;
        }
        for (int i = 0; i <= n; ++i) {
            if (leaf) {
                EXPECT_EQ(child(p, i), -1) << "child of leaf " << p;
                continue;
            }
            visit(child(p, i), depth + 1, i > 0 ? keyat(p, i - 1) : lo, i < n ? keyat(p, i) : hi);
            if (i < n) out.entries.emplace_back(key(p, i), recpos(p, i));
        }
        if (leaf) {
            if (leafdepth < 0) leafdepth = depth;
            EXPECT_EQ(depth, leafdepth) << "leaf " << p << " at another depth";
            for (int i = 0; i < n; ++i) out.entries.emplace_back(key(p, i), recpos(p, i));
        }
    }
};

}  // namespace

IndexContents walkindex(const Store &s, const std::string &idx, int32_t miscoff, int keylen) {
    const Bytes b = s.bytes(idx);
    IndexWalk w{b, keylen, (keylen + 514) / (keylen + 8), {}, {}, -1};
    EXPECT_EQ(b.size() % 512, 0u) << "index length";
    if (!b.empty()) w.visit(0, 0, nullptr, nullptr);
    w.out.height = w.leafdepth + 1;
    w.out.pages = static_cast<int>(b.size() / 512);
    for (int32_t p = s.header(miscoff, 3); p != -1; p = le32(b, static_cast<size_t>(p))) {
        if (!(p > 0 && p % 512 == 0 && static_cast<size_t>(p) < b.size())) {
            ADD_FAILURE() << "free page position " << p;
            break;
        }
        if (!w.seen.insert(p).second) {
            ADD_FAILURE() << "free page " << p << " is in the tree or listed twice";
            break;
        }
        w.out.freepages.push_back(p);
    }
    EXPECT_EQ(w.seen.size(), b.size() / 512) << "pages neither in the tree nor free";
    return w.out;
}

}  // namespace filestest
