// The names of files_format.h against files the module writes: a parent
// file with an index and a child file chained under it, built through the
// operations a program calls, then read back at the named offsets. Each
// name is also held to the byte offset the data files have always had, so
// a constant moved in the header (and so in every reader and writer at
// once) still fails here.
#include <cstring>

#include "files_format.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;
namespace format = vnl::format;

namespace {

constexpr int KEYLEN = 20;

// Parent: chain links, key, then the chain block of its children.
struct Parent {
    int32_t next, prev;
    char key[KEYLEN];
    int32_t first, last;
};
// Child: chain links, then its link block under the parent.
struct Child {
    int32_t next, prev;
    int32_t parentptr, parentnext, parentprev;
    char name[8];
};
constexpr int PARENTOFF = 0;  // misc.dat: the parent's 16-byte header
constexpr int CHILDOFF = 16;  // then the child's 12-byte header
constexpr int CHAINOFF = 28;  // Parent::first
constexpr int LINKOFF = 8;    // Child::parentptr

class FormatTest : public ::testing::Test {
  protected:
    Store s{{16, 12}};
    int pdat = s.open("p.dat"), pidx = s.open("p.idx"), cdat = s.open("c.dat");
    Parent parent{};
    Child child[3]{};
    int32_t ppos = -1, cpos[3] = {-1, -1, -1};

    // One parent "Key" and three children under it; the middle one then
    // deleted from the file (after its unlink), so the free list holds it.
    void SetUp() override {
        std::memset(&parent, 0xFF, sizeof parent);
        std::memset(parent.key, ' ', KEYLEN);
        std::memcpy(parent.key, "Key", 3);
        char key[KEYLEN];
        std::memcpy(key, parent.key, KEYLEN);
        script({{"Key", DIR_RETURN}});
        createindex(pdat, &ppos, &parent, sizeof parent, PARENTOFF, key, KEYLEN, pidx, 0, 0, 0);
        ASSERT_EQ(ppos, 0);
        for (int i = 0; i < 3; ++i) {
            std::memset(&child[i], 0xFF, sizeof child[i]);
            create(cdat, &cpos[i], &child[i], sizeof child[i], CHILDOFF);
            reclink(cdat, cpos[i], &child[i].parentptr, LINKOFF, pdat, ppos, &parent.first, CHAINOFF);
            Write(cdat, cpos[i], &child[i], sizeof child[i]);
        }
        Read(cdat, cpos[1], &child[1], sizeof child[1]);  // the links the later children gave it
        recunlink(cdat, cpos[1], &child[1].parentptr, LINKOFF, pdat, ppos, &parent.first, CHAINOFF);
        Write(cdat, cpos[1], &child[1], sizeof child[1]);
        vnl_delete(cdat, cpos[1], &child[1], CHILDOFF);
        Write(pdat, ppos, &parent, sizeof parent);
        vnl_commit();
    }
};

TEST_F(FormatTest, NamedOffsetsHoldWhatTheFilesHold) {
    const Bytes c = s.bytes("c.dat"), p = s.bytes("p.dat"), misc = s.bytes("misc.dat"),
                idx = s.bytes("p.idx");
    ASSERT_EQ(c.size(), 3 * sizeof(Child));
    ASSERT_EQ(idx.size(), size_t{format::PAGESIZE});
    const int32_t c0 = cpos[0], c1 = cpos[1], c2 = cpos[2];
    const uint8_t *r0 = c.data() + c0, *r1 = c.data() + c1, *r2 = c.data() + c2;
    const uint8_t *page = idx.data();
    const int m = format::pageorder(KEYLEN);
    struct Case {
        const char *what;
        int name, offset;   // the header's constant, the offset the files have
        int32_t got, want;  // read through the name, what the operations left
    };
    const Case cases[] = {
        {"record next", format::RECORD_NEXT, 0, format::recordnext(r0), c2},
        {"record prev", format::RECORD_PREV, 4, format::recordprev(r2), c0},
        {"free record next", format::RECORD_NEXT, 0, format::recordnext(r1), -1},
        {"free record prev, kept", format::RECORD_PREV, 4, format::recordprev(r1), c0},
        {"link parent", format::LINK_PARENT, 0, format::linkparent(r0 + LINKOFF), ppos},
        {"link next", format::LINK_NEXT, 4, format::linknext(r0 + LINKOFF), c2},
        {"link prev", format::LINK_PREV, 8, format::linkprev(r2 + LINKOFF), c0},
        {"unlinked parent", format::LINK_PARENT, 0, format::linkparent(r1 + LINKOFF), -1},
        {"children first", format::CHILDREN_FIRST, 0, format::childrenfirst(p.data() + CHAINOFF), c0},
        {"children last", format::CHILDREN_LAST, 4, format::childrenlast(p.data() + CHAINOFF), c2},
        {"header freerecord", format::HEADER_FREERECORD, 0,
         format::get32(&misc[CHILDOFF + format::HEADER_FREERECORD]), c1},
        {"header firstrecord", format::HEADER_FIRSTRECORD, 4,
         format::get32(&misc[CHILDOFF + format::HEADER_FIRSTRECORD]), c0},
        {"header lastrecord", format::HEADER_LASTRECORD, 8,
         format::get32(&misc[CHILDOFF + format::HEADER_LASTRECORD]), c2},
        {"header freepage", format::HEADER_FREEPAGE, 12,
         format::get32(&misc[PARENTOFF + format::HEADER_FREEPAGE]), -1},
        {"page count", format::PAGE_COUNT, 510, format::pagecount(page), 1},
        {"page child 0 of a leaf", format::pagechildoffset(0), 0, format::pagechild(page, 0), -1},
        {"page recpos 0", format::pagerecposoffset(m, 0), 4 * 19, format::pagerecpos(page, m, 0), ppos},
        {"page key 0", format::pagekeyoffset(m, KEYLEN, 0), 8 * 19 - 4,
         std::memcmp(format::pagekey(page, m, KEYLEN, 0), parent.key, KEYLEN), 0},
        {"record key", format::RECORD_KEY, 8, std::memcmp(format::recordkey(p.data()), "Key ", 4), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.name, k.offset);
        EXPECT_EQ(k.got, k.want);
    }
    EXPECT_EQ(misc.size(), size_t{format::INDEXEDHEADERSIZE + format::HEADERSIZE});
    EXPECT_EQ(format::HEADERSIZE, 12);
    EXPECT_EQ(format::INDEXEDHEADERSIZE, 16);
    EXPECT_EQ(format::LINKSIZE, 12);
    EXPECT_EQ(format::CHILDRENSIZE, 8);
}

// Setters write where the getters read, and only there: each field set in
// a page of 0xAA bytes leaves every other byte as it was.
TEST(Format, PageSettersTouchOnlyTheirField) {
    constexpr int k = 12, m = format::pageorder(k);
    struct Case {
        const char *what;
        void (*set)(uint8_t *);
        int offset, size;
    };
    static constexpr uint8_t key[k] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    const Case cases[] = {
        {"count", [](uint8_t *p) { format::setpagecount(p, 7); }, 510, 2},
        {"child 3", [](uint8_t *p) { format::setpagechild(p, 3, 1024); }, 12, 4},
        {"recpos 2", [](uint8_t *p) { format::setpagerecpos(p, m, 2, 96); }, 4 * (m + 2), 4},
        {"key 1", [](uint8_t *p) { format::setpagekey(p, m, k, 1, key); }, 8 * m - 4 + k, k},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t page[format::PAGESIZE];
        std::memset(page, 0xAA, sizeof page);
        c.set(page);
        for (int i = 0; i < format::PAGESIZE; ++i) {
            const bool inside = i >= c.offset && i < c.offset + c.size;
            ASSERT_TRUE(inside || page[i] == 0xAA) << "byte " << i;
        }
    }
    uint8_t page[format::PAGESIZE];
    format::setpagecount(page, 7);
    format::setpagechild(page, 3, 1024);
    format::setpagerecpos(page, m, 2, 96);
    format::setpagekey(page, m, k, 1, key);
    EXPECT_EQ(format::pagecount(page), 7);
    EXPECT_EQ(format::pagechild(page, 3), 1024);
    EXPECT_EQ(format::pagerecpos(page, m, 2), 96);
    EXPECT_EQ(std::memcmp(format::pagekey(page, m, k, 1), key, k), 0);
}

// The key order: letters fold to lower case, every other byte is itself,
// bytes compare unsigned, the first difference decides.
TEST(Format, KeyOrderFoldsLettersOnly) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        {"ABC", "abc", 0},   {"Zebra", "zEBRA", 0}, {"_", "A", -1},   {"[", "a", -1},
        {"@", "a", -1},      {"a", "B", -1},        {"\x80", "z", 1}, {"abd", "ABC", 1},
        {"\xff", "\x7f", 1}, {"`", "A", -1},        {"{", "Z", 1},    {"aBc\x01", "AbC\x02", -1},
    };
    for (const Case &c : cases) {
        const int got = format::comparekeys(c.a, c.b, std::strlen(c.a));
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " : " << c.b;
        const int rt = vnl_memicmp(c.a, c.b, std::strlen(c.a));
        EXPECT_EQ((rt > 0) - (rt < 0), c.sign) << "vnl_memicmp " << c.a << " : " << c.b;
    }
    for (int ch = 0; ch < 256; ++ch) {
        const auto c = static_cast<uint8_t>(ch);
        const uint8_t want = ch >= 'A' && ch <= 'Z' ? static_cast<uint8_t>(ch + 32) : c;
        EXPECT_EQ(format::foldkeybyte(c), want) << ch;
    }
}

}  // namespace
