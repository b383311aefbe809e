// A program that ends its own units (its first vnl_commit): the files are
// read and written through their mappings, the unit's changes stay in
// memory until the commit, and a unit past the memory bound is committed in
// parts. Units cannot be handed back and the bound is read once, so each
// case runs in a process of its own (a re-executed death test); it exits 0
// when every check held, else 1 naming the first that failed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files_internal.h"
#include "files_pager.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;
using ::testing::ExitedWithCode;

namespace {

void require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

constexpr int KEYLEN = 20;
struct Rec {
    int32_t next = -1, prev = -1;
    char key[KEYLEN];
    int32_t data = 0;
};

std::string keyof(int i) {
    std::string k = "key" + std::to_string(1000 + (i * 53) % 997);
    k.resize(KEYLEN, ' ');
    return k;
}

void add(int dat, int idx, int i) {
    Rec r;
    r.data = i;
    script({{keyof(i), DIR_RETURN}});
    int32_t ptr = -1;
    createindex(dat, &ptr, &r, sizeof r, 0, r.key, KEYLEN, idx, 0, 0, DF_RETURN | DF_ESC);
    require(ptr >= 0, "createindex placed the record");
}

bool found(int dat, int idx, int i) {
    Rec r;
    int32_t ptr = -1;
    find(dat, idx, &ptr, &r, sizeof r, KEYLEN, keyof(i).data());
    return ptr >= 0 && r.data == i;
}

// Keyed inserts in one unit: the files stay as the last commit left them,
// lookups (which read the pages in place) see every new key, and after the
// commit a reader of the plain files sees all of it.
int keyedunit() {
    {
        Store s{{16}};
        const int dat = s.open("r.dat"), idx = s.open("r.idx");
        vnl_commit();
        for (int i = 0; i < 5; ++i) add(dat, idx, i);
        vnl_commit();
        const Bytes dat0 = s.bytes("r.dat"), idx0 = s.bytes("r.idx"), misc0 = s.bytes("misc.dat");
        for (int i = 5; i < 60; ++i) add(dat, idx, i);  // the root splits, pages are added
        require(s.bytes("r.dat") == dat0 && s.bytes("r.idx") == idx0 && s.bytes("misc.dat") == misc0,
                "the files are untouched before the commit");
        for (int i = 0; i < 60; ++i) require(found(dat, idx, i), "every key is found before the commit");
        vnl_commit();
        require(s.bytes("r.dat").size() == 60 * sizeof(Rec), "the record file holds 60 records exactly");
        require(walkindex(s, "r.idx", 0, KEYLEN).entries.size() == 60, "the index file holds 60 keys");
        for (int i = 0; i < 60; ++i) require(found(dat, idx, i), "every key is found after the commit");
        // misc.dat lengthened around the pager, then read through it.
        const uint8_t more[4] = {1, 2, 3, 4};
        mwrite(more, sizeof more);
        uint8_t back[4] = {};
        Read(miscfile, 16, back, sizeof back);
        require(std::memcmp(back, more, sizeof more) == 0, "bytes appended by mwrite are read back");
    }
    return 0;
}

// 1.5 MB of changes in one unit with a bound of 1 MB: the part that filled
// the bound reaches the files early, whole records at the right length; the
// rest waits for the commit; every byte reads back throughout. A record is
// 131 blocks, so the bound is reached in the middle of a record's write:
// the early commit waits for the end of that write.
int largeunit() {
    setenv("VNL_CACHE_MB", "1", 1);
    const TempDir dir;
    const int fd = opencreate(dir.file("t.dat").c_str());
    vnl_commit();
    constexpr int SIZE = 131 * 512, COUNT = 24;
    auto pattern = [](int i) {
        Bytes b(SIZE);
        for (int j = 0; j < SIZE; ++j) b[static_cast<size_t>(j)] = static_cast<uint8_t>(i * 7 + j / 512);
        return b;
    };
    for (int i = 0; i < COUNT; ++i) Write(fd, i * SIZE, pattern(i).data(), SIZE);
    Bytes back(SIZE);
    for (int i = 0; i < COUNT; ++i) {
        Read(fd, i * SIZE, back.data(), SIZE);
        require(back == pattern(i), "a record of the unit reads back as written");
    }
    const Bytes early = slurp(dir.file("t.dat"));
    require(!early.empty() && early.size() < size_t{COUNT} * SIZE, "part of the unit reached the file early");
    require(early.size() % SIZE == 0, "the early part is whole records");
    for (size_t i = 0; i < early.size() / SIZE; ++i)
        require(Bytes(early.begin() + static_cast<long>(i * SIZE),
                      early.begin() + static_cast<long>((i + 1) * SIZE)) == pattern(static_cast<int>(i)),
                "the early part holds the records written first");
    vnl_commit();
    const Bytes all = slurp(dir.file("t.dat"));
    require(all.size() == size_t{COUNT} * SIZE, "after the commit the file has every record");
    for (int i = 0; i < COUNT; ++i)
        require(Bytes(all.begin() + static_cast<long>(i) * SIZE,
                      all.begin() + static_cast<long>(i + 1) * SIZE) == pattern(i),
                "after the commit every record holds its bytes");
    return 0;
}

// Small writes keep only the bytes they change, and the bytes between
// them come from the file when ranges join, when a block is shown in place
// or read: 400 seeded writes of 1 to 40 bytes over three blocks (ranges
// that overlap, touch, lie a few bytes apart, cross a block edge, pass the
// file's end), each followed by a read of every byte and a view of each
// block, committed every 25 writes; the file must always hold the model.
int smallwrites() {
    const TempDir dir;
    const int fd = opencreate(dir.file("t.dat").c_str());
    vnl_commit();
    std::mt19937 random(11);
    Bytes model(1300);
    for (uint8_t &b : model) b = static_cast<uint8_t>(random());
    Write(fd, 0, model.data(), 1300);
    vnl_commit();
    model.resize(1536, 0);
    int64_t length = 1300;
    for (int i = 1; i <= 400; ++i) {
        const int size = 1 + static_cast<int>(random() % 40);
        const int pos = static_cast<int>(random() % static_cast<unsigned>(1536 - size));
        Bytes bytes(static_cast<size_t>(size));
        for (uint8_t &b : bytes) b = static_cast<uint8_t>(random());
        vnl::files::writeat(fd, pos, bytes.data(), size);
        std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
        length = std::max<int64_t>(length, pos + size);
        Bytes back(static_cast<size_t>(length));
        vnl::files::readat(fd, 0, back.data(), static_cast<int>(length));
        require(back == Bytes(model.begin(), model.begin() + length),
                "a read sees the file under the unit's writes");
        for (int64_t at = 0; at + 512 <= length; at += 512) {
            const uint8_t *shown = vnl::files::pager::view(fd, at, 512);
            require(shown && std::equal(shown, shown + 512, model.begin() + at),
                    "a block shown in place is whole");
        }
        if (i % 25 == 0) {
            vnl_commit();
            require(slurp(dir.file("t.dat")) == Bytes(model.begin(), model.begin() + length),
                    "after a commit the file holds every write");
        }
    }
    return 0;
}

TEST(ProgramUnits, SmallWritesReadBackAndReachTheFileWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(smallwrites()), ExitedWithCode(0), "");
}

// A lookup reads an index the unit has not changed straight from its
// mapping: a child page past the file's end (written there by someone else)
// is a read error, as it is when the pages are read one by one.
int childpastend() {
    std::fflush(stdout);
    dup2(2, 1);  // "Read Error" where the death test sees it
    Store s{{16}};
    const int dat = s.open("r.dat"), idx = s.open("r.idx");
    vnl_commit();
    for (int i = 0; i < 19; ++i) add(dat, idx, i);  // the root splits
    vnl_commit();
    require(s.bytes("r.idx").size() == 1536, "three index pages");
    const int out = ::open(s.file("r.idx").c_str(), O_WRONLY);
    const uint8_t beyond[4] = {0x00, 0x10, 0x00, 0x00};  // page 4096
    for (int child = 0; child < 2; ++child)
        require(out >= 0 && pwrite(out, beyond, 4, 4 * child) == 4, "the root's children point past the end");
    ::close(out);
    found(dat, idx, 3);
    return 0;
}

TEST(ProgramUnits, AChildPagePastTheEndOfAMappedIndexIsAReadError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(childpastend()), ExitedWithCode(1), "Read Error");
}

TEST(ProgramUnits, KeyedChangesWaitForTheCommitAndLookupsSeeThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(keyedunit()), ExitedWithCode(0), "");
}

TEST(ProgramUnits, AUnitPastTheMemoryBoundIsCommittedInParts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(largeunit()), ExitedWithCode(0), "");
}

}  // namespace
