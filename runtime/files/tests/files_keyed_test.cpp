// select, find, createindex and deleteindex on a keyed file, with the key
// prompts answered by a script.
#include <cstring>

#include "files_internal.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;

namespace {

// Keys in this file are exactly this many bytes, blank-padded and without a terminating null.
constexpr int KEYLEN = 20;

// The links come first and the members fill 32 bytes without padding (4 + 4 + 20 + 4), so the
// first record lies at 0 and the next at 32.
struct Video {
    int32_t next = -1, prev = -1;
    char title[KEYLEN];
    int32_t data = 0;
    // A typed title is shorter than the field, so the rest must already be blanks for keys to
    // compare equal over all 20 bytes.
    Video() { std::memset(title, ' ', sizeof title); }
    std::string key() const { return std::string(title, sizeof title); }
};

// Gives a title the form it has in the index: "Alien" gets 15 blanks, and anything past 20
// characters is cut off.
std::string padded(const std::string &s) {
    std::string out = s;
    out.resize(KEYLEN, ' ');
    return out;
}

class KeyedTest : public ::testing::Test {
  protected:
    // The store must be declared before the two descriptors, because their initialisers open files
    // through it.
    Store s{{16}};
    int dat = s.open("v.dat");
    int idx = s.open("v.idx");
    Video v;
    int32_t videoptr = -1;

    // createindex as generated code calls it, the key typed as `title`.
    int32_t add(const std::string &title, int32_t data) {
        v = Video();
        script({{title, DIR_RETURN}});
        createindex(dat, &videoptr, &v, sizeof v, 0, v.title, KEYLEN, idx, 30, 5, DF_RETURN | DF_ESC);
        // createindex has already stored the record with data 0, so the value reaches the disk
        // only through this second write. The buffer also holds the links createindex set, and
        // writing it whole keeps them.
        v.data = data;
        Write(dat, videoptr, &v, sizeof v);
        return videoptr;
    }
    // Leaves videoptr at -1 when the title is absent; otherwise v holds the stored record, links
    // included.
    void lookup(const std::string &title) {
        const std::string key = padded(title);
        find(dat, idx, &videoptr, &v, sizeof v, KEYLEN, key.data());
    }
    void remove(const std::string &title) {
        // The lookup comes first because deleteindex works from the links and the key in v, which
        // must be those now on disk.
        lookup(title);
        // A failed assertion leaves only this helper, so the deletion is skipped but the calling
        // test goes on.
        ASSERT_GE(videoptr, 0);
        deleteindex(dat, videoptr, &v, 0, v.title, KEYLEN, idx);
    }
    std::vector<std::pair<std::string, int32_t>> entries() {
        return walkindex(s, "v.idx", 0, KEYLEN).entries;
    }
    Chain chain() { return walkchain(s, "v.dat", 0, sizeof(Video)); }
    std::vector<Bytes> snapshot() { return {s.bytes("v.dat"), s.bytes("v.idx"), s.bytes("misc.dat")}; }
};

TEST_F(KeyedTest, SelectEscAtOnceKeepsThePosition) {
    add("Alien", 1);
    // The value is no record position, so an overwrite would show. The key typed does exist, which
    // means Esc has to win over a successful lookup.
    videoptr = 1234;
    script({{"Alien", DIR_ESC}});
    vnl_select(dat, idx, &videoptr, &v, sizeof v, v.title, KEYLEN, 30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(videoptr, 1234);
    EXPECT_EQ(dir, DIR_ESC);
    EXPECT_EQ(beeps(), 0);
}

TEST_F(KeyedTest, SelectOfAnUnknownKeyBeepsAndAsksAgain) {
    add("Alien", 1);
    v = Video();
    script({{"Zulu", DIR_RETURN}, {"Zulu", DIR_ESC}});
    vnl_select(dat, idx, &videoptr, &v, sizeof v, v.title, KEYLEN, 30, 5, DF_RETURN | DF_ESC);
    // One beep for two edits: the first Zulu is looked up and refused, the second is left with Esc
    // before any lookup.
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(edits(), 2);
    EXPECT_EQ(videoptr, -1);
    EXPECT_EQ(dir, DIR_ESC);
}

TEST_F(KeyedTest, SelectInAnotherLetterCaseLoadsTheStoredRecord) {
    add("Zulu", 1);
    const int32_t pos = add("Alien", 7);
    // With the buffer blank again, the stored spelling and data 7 can only have come from the
    // file.
    v = Video();
    script({{"ALIEN", DIR_RETURN}});
    vnl_select(dat, idx, &videoptr, &v, sizeof v, v.title, KEYLEN, 30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(videoptr, pos);
    EXPECT_EQ(v.key(), padded("Alien"));
    EXPECT_EQ(v.data, 7);
    EXPECT_EQ(dir, DIR_RETURN);
    EXPECT_EQ(beeps(), 0);
}

TEST_F(KeyedTest, FindOnAnEmptyIndexLeavesTheBufferAlone) {
    // The pattern fills the whole record, links too, so a single byte touched by find would break
    // the comparison below.
    std::memset(static_cast<void *>(&v), 0xAB, sizeof v);
    videoptr = 40;
    const uint64_t calls = vnl::files::iocalls;
    const std::string key = padded("Alien");
    find(dat, idx, &videoptr, &v, sizeof v, KEYLEN, key.data());
    EXPECT_EQ(videoptr, -1);
    EXPECT_EQ(vnl::files::iocalls, calls + 1) << "only the length of the index";
    const Bytes raw(reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + sizeof v);
    EXPECT_EQ(raw, Bytes(sizeof v, 0xAB));
}

TEST_F(KeyedTest, FirstCreateindexMakesRecordZeroAndRootPage) {
    EXPECT_EQ(add("Alien", 3), 0);
    // The only record is both ends of the chain, so both links are 0, while -1 in the last one
    // means that no index page is free.
    EXPECT_EQ(s.header(0, 1), 0);
    EXPECT_EQ(s.header(0, 2), 0);
    EXPECT_EQ(s.header(0, 3), -1);
    EXPECT_EQ(s.bytes("v.idx").size(), 512u);
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, int32_t>>{{padded("Alien"), 0}}));
}

TEST_F(KeyedTest, DuplicateKeyBeepsAndTheFreedPlaceChosenFirstIsUsed) {
    const int32_t a = add("Alien", 1);
    const int32_t b = add("Brazil", 2);
    // Frees position 0, which leaves Brazil at 32 as the only live record.
    remove("Alien");
    v = Video();
    script({{"brazil", DIR_RETURN}, {"Casablanca", DIR_RETURN}});
    createindex(dat, &videoptr, &v, sizeof v, 0, v.title, KEYLEN, idx, 30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(videoptr, a);
    // The chain follows the order of adding, not the place in the file: 32 comes before the reused
    // 0.
    EXPECT_EQ(chain().records, (std::vector<int32_t>{b, a}));
    EXPECT_TRUE(chain().freelist.empty());
    EXPECT_EQ(entries(), (std::vector<std::pair<std::string, int32_t>>{{padded("Brazil"), b},
                                                                       {padded("Casablanca"), a}}));
    lookup("CASABLANCA");
    EXPECT_EQ(videoptr, a);
    EXPECT_EQ(v.prev, b);
}

TEST_F(KeyedTest, CreateindexLeftWithEscWritesNothing) {
    add("Alien", 1);
    add("Brazil", 2);
    // With a free place at hand, a createindex that took it before the key was accepted would
    // alter misc.dat and fail the comparison.
    remove("Alien");
    const std::vector<Bytes> before = snapshot();
    v = Video();
    script({{"BRAZIL", DIR_RETURN}, {"Dune", DIR_ESC}});
    videoptr = 77;
    createindex(dat, &videoptr, &v, sizeof v, 0, v.title, KEYLEN, idx, 30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(videoptr, -1);
    EXPECT_EQ(dir, DIR_ESC);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KeyedTest, DeleteindexFreesTheRecordAndDropsTheKey) {
    add("Alien", 1);
    const int32_t b = add("Brazil", 2);
    add("Casablanca", 3);
    lookup("brazil");
    deleteindex(dat, videoptr, &v, 0, v.title, KEYLEN, idx);
    EXPECT_EQ(videoptr, b);
    EXPECT_EQ(s.header(0, 0), b);
    EXPECT_EQ(entries().size(), 2u);
    lookup("Brazil");
    EXPECT_EQ(videoptr, -1);
    // Deleting the same record again changes nothing.
    const std::vector<Bytes> before = snapshot();
    // The key has left the index as well, and removing an absent key stops the program, so the
    // call has to end before it gets that far.
    deleteindex(dat, b, &v, 0, v.title, KEYLEN, idx);
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
