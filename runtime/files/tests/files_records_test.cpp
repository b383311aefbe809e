// Record chain, free list, misc.dat headers and parent/child chains.
#include <sys/stat.h>

#include <cstring>

#include "files_internal.h"
#include "files_test_support.h"

using namespace filestest;

namespace {

// A 24-byte record: next, prev, then a link block (parent ptr, next, prev),
// then 4 bytes of data.
struct Rec {
    // Offsets are next 0, prev 4, pptr 8, pnext 12, pprev 16 and data 20. In every link -1 means
    // none, because 0 is a valid record position.
    int32_t next = -1, prev = -1;
    int32_t pptr = -1, pnext = -1, pprev = -1;
    int32_t data = 0;
};
// A parent: next, prev, first/last child.
struct Parent {
    int32_t next = -1, prev = -1;
    int32_t first = -1, last = -1;
};
// Both are 8 because each struct starts with the two 4-byte chain links. LINKOFF locates pptr in a
// child, CHAINOFF locates first in a parent.
constexpr int LINKOFF = 8, CHAINOFF = 8;

class RecordsTest : public ::testing::Test {
  protected:
    Store s{{12, 12}};  // children at 0, parents at 12
    int cf = s.open("child.dat");
    int pf = s.open("parent.dat");

    // Starts ptr at -2, a value that is neither a position nor the -1 for none, so a create that
    // leaves it unset shows up in the caller's comparison.
    int32_t make(int32_t data) {
        Rec r;
        r.data = data;
        int32_t ptr = -2;
        create(cf, &ptr, &r, sizeof r, 0);
        return ptr;
    }
    Rec load(int32_t pos) {
        Rec r;
        Read(cf, pos, &r, sizeof r);
        return r;
    }
    // Loads the record afresh, since vnl_delete takes its buffer as well as its position and
    // earlier creates or deletes may have changed its links on disk.
    void remove(int32_t pos) {
        Rec r = load(pos);
        vnl_delete(cf, pos, &r, 0);
    }
    std::vector<int32_t> chain() { return walkchain(s, "child.dat", 0, sizeof(Rec)).records; }
    std::vector<int32_t> freelist() { return walkchain(s, "child.dat", 0, sizeof(Rec)).freelist; }
};

TEST_F(RecordsTest, FreshMiscDatHoldsBlankHeadersAndZeroTableRecords) {
    const int16_t table[3] = {0, 0, 0};
    // The two 12-byte areas of the Store give the first 24 bytes of 0xFF. Two 6-byte tables then
    // add 12 zero bytes, and mblank4 adds 16 of 0xFF.
    for (int i = 0; i < 2; ++i) mwrite(table, sizeof table);
    mblank4();
    Bytes want(24, 0xFF);
    want.insert(want.end(), 12, 0);
    want.insert(want.end(), 16, 0xFF);
    EXPECT_EQ(s.bytes("misc.dat"), want);
}

TEST_F(RecordsTest, FirstCreateGoesToPositionZero) {
    EXPECT_EQ(make(7), 0);
    // Header slot 1 is the first record, slot 2 the last and slot 0 the head of the free list. One
    // record is both ends of the chain, and nothing is free.
    EXPECT_EQ(s.header(0, 1), 0);
    EXPECT_EQ(s.header(0, 2), 0);
    EXPECT_EQ(s.header(0, 0), -1);
    const Rec r = load(0);
    EXPECT_EQ(r.next, -1);
    EXPECT_EQ(r.prev, -1);
    EXPECT_EQ(r.data, 7);
    EXPECT_EQ(s.bytes("child.dat").size(), sizeof(Rec));
}

TEST_F(RecordsTest, RecreatedRecordReusesFreedPlaceAndBecomesLast) {
    // The positions are 0, 24 and 48. Removing 24 leaves the chain 0, 48. The next create takes 24
    // again but appends it, giving 0, 48, 24: chain order is order of creation, not of position.
    // The file stays at 72 bytes.
    const int32_t a = make(1), b = make(2), c = make(3);
    remove(b);
    EXPECT_EQ(chain(), (std::vector<int32_t>{a, c}));
    EXPECT_EQ(freelist(), std::vector<int32_t>{b});
    EXPECT_EQ(make(4), b);
    EXPECT_EQ(chain(), (std::vector<int32_t>{a, c, b}));
    EXPECT_EQ(load(b).prev, c);
    EXPECT_EQ(s.header(0, 0), -1);
    EXPECT_EQ(s.bytes("child.dat").size(), 3 * sizeof(Rec));
}

TEST_F(RecordsTest, DeletingTheOnlyRecordEmptiesTheChain) {
    const int32_t a = make(1);
    remove(a);
    EXPECT_EQ(s.header(0, 1), -1);
    EXPECT_EQ(s.header(0, 2), -1);
    EXPECT_EQ(s.header(0, 0), a);
    const Rec r = load(a);
    EXPECT_EQ(r.next, -1);  // the previous free-list head
    EXPECT_EQ(r.data, 1);   // everything else stays
}

TEST_F(RecordsTest, DeletingAnEndTouchesOneNeighbourAndOneEndOfTheHeader) {
    struct Case {
        int victim;
        std::vector<int> rest;
    };
    // Removing position 0 must leave 24, 48, and removing 48 must leave 0, 24. Each case gets its
    // own store, so the positions start from 0 again and no free place carries over.
    for (const Case &c : {Case{0, {1, 2}}, Case{2, {0, 1}}}) {
        SCOPED_TRACE(c.victim);
        Store fresh({12});
        const int fd = fresh.open("d.dat");
        int32_t pos[3];
        for (int32_t &p : pos) {
            Rec r;
            create(fd, &p, &r, sizeof r, 0);
        }
        Rec r;
        Read(fd, pos[c.victim], &r, sizeof r);
        vnl_delete(fd, pos[c.victim], &r, 0);
        const Chain ch = walkchain(fresh, "d.dat", 0, sizeof(Rec));
        EXPECT_EQ(ch.records, (std::vector<int32_t>{pos[c.rest[0]], pos[c.rest[1]]}));
        EXPECT_EQ(ch.freelist, std::vector<int32_t>{pos[c.victim]});
    }
}

// Freeing 0 and then 48 makes the list 48, 0. The creates pop it from the head, so the record
// chain becomes 24, 48, 0.
TEST_F(RecordsTest, FreedPlacesComeBackLastDeletedFirst) {
    const int32_t a = make(1), b = make(2), c = make(3);
    remove(a);
    remove(c);
    EXPECT_EQ(freelist(), (std::vector<int32_t>{c, a}));
    EXPECT_EQ(make(4), c);
    EXPECT_EQ(make(5), a);
    EXPECT_EQ(chain(), (std::vector<int32_t>{b, c, a}));
    EXPECT_TRUE(freelist().empty());
}

TEST_F(RecordsTest, DeletingTwiceLeavesTheFreeListSound) {
    const int32_t a = make(1), b = make(2);
    Rec r = load(b);
    vnl_delete(cf, b, &r, 0);
    // If the second delete put 24 on the list again, the record would link to itself and be handed
    // out to two creates. The later creates check this: the first gets 24, the second has to
    // extend the file at 48.
    vnl_delete(cf, b, &r, 0);
    EXPECT_EQ(freelist(), std::vector<int32_t>{b});
    EXPECT_EQ(make(3), b);
    EXPECT_EQ(make(4), static_cast<int32_t>(2 * sizeof(Rec)));
    EXPECT_EQ(chain(), (std::vector<int32_t>{a, b, 2 * static_cast<int32_t>(sizeof(Rec))}));
}

// Links records under a parent the way generated code does: link, then
// write the child and the parent.
class LinkTest : public RecordsTest {
  protected:
    Parent parent;
    int32_t parentpos = -1;
    // The parents' header is at 12 in misc.dat. The first parent is at position 0 of its own file,
    // just as the first child is in child.dat, so equal numbers here do not mean the same record.
    void SetUp() override { create(pf, &parentpos, &parent, sizeof parent, 12); }
    // The parent is written from the member buffer, not read again, so that buffer has to match
    // the disk before the call. After a change made only on disk, a link through here would write
    // old ends back.
    void link(int32_t c) {
        Rec r = load(c);
        reclink(cf, c, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
        Write(cf, c, &r, sizeof r);
        Write(pf, parentpos, &parent, sizeof parent);
    }
    void unlink(int32_t c) {
        Rec r = load(c);
        recunlink(cf, c, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
        Write(cf, c, &r, sizeof r);
        Write(pf, parentpos, &parent, sizeof parent);
    }
    // Walks the chain as it stands on disk, not in the parent buffer, and checks each child's
    // parent and previous link on the way. The limit of 100 ends the walk if the chain has a
    // cycle. For an empty chain both prev and last are -1.
    std::vector<int32_t> children() {
        std::vector<int32_t> out;
        Parent p;
        Read(pf, parentpos, &p, sizeof p);
        int32_t prev = -1;
        for (int32_t c = p.first; c != -1 && out.size() < 100; c = load(c).pnext) {
            const Rec r = load(c);
            EXPECT_EQ(r.pptr, parentpos);
            EXPECT_EQ(r.pprev, prev);
            out.push_back(c);
            prev = c;
        }
        EXPECT_EQ(p.last, prev);
        return out;
    }
};

// Besides the buffers, reclink and recunlink write the child's link block
// and the parent's first/last at once (one transfer each), so that no unit
// of change ends with a chain whose parent does not know its ends or that
// reaches a child naming no parent. These tests read the files between the
// link and the caller's writes of child and parent.
void putlinkblock(Bytes &b, int32_t child, int32_t ptr, int32_t next, int32_t prev) {
    putle32(b, static_cast<size_t>(child + LINKOFF), ptr);
    putle32(b, static_cast<size_t>(child + LINKOFF + 4), next);
    putle32(b, static_cast<size_t>(child + LINKOFF + 8), prev);
}

TEST_F(LinkTest, FirstChildIsLinkedInTheBuffersAndTheChildsAndParentsBlocks) {
    const int32_t a = make(1);
    Bytes want = s.bytes("child.dat");
    Rec r = load(a);
    // Read after load(), so that only the transfers of reclink itself are counted.
    const uint64_t calls = vnl::files::iocalls;
    reclink(cf, a, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    EXPECT_EQ(vnl::files::iocalls, calls + 2);
    putlinkblock(want, a, parentpos, -1, -1);
    // Comparing the whole file also catches a write outside the link block, which reading back
    // single fields would miss.
    EXPECT_EQ(s.bytes("child.dat"), want);
    Parent ondisk;
    Read(pf, parentpos, &ondisk, sizeof ondisk);
    EXPECT_EQ(ondisk.first, a);
    EXPECT_EQ(ondisk.last, a);
    EXPECT_EQ(parent.first, a);
    EXPECT_EQ(parent.last, a);
    EXPECT_EQ(r.pptr, parentpos);
    EXPECT_EQ(r.pnext, -1);
    EXPECT_EQ(r.pprev, -1);
}

TEST_F(LinkTest, FurtherChildWritesThePreviousLastNextAndItsOwnBlock) {
    const int32_t a = make(1), b = make(2);
    link(a);
    Bytes want = s.bytes("child.dat");
    Rec r = load(b);
    const uint64_t calls = vnl::files::iocalls;
    reclink(cf, b, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    EXPECT_EQ(vnl::files::iocalls, calls + 3)
        << "the previous last child's next, the child's block and the parent's block";
    // With a at 0 this is byte 12, its pnext. The old last child is changed on disk only, as the
    // caller holds no buffer for it.
    putle32(want, static_cast<size_t>(a + LINKOFF + 4), b);
    putlinkblock(want, b, parentpos, -1, a);
    EXPECT_EQ(s.bytes("child.dat"), want);
    EXPECT_EQ(r.pprev, a);
    EXPECT_EQ(parent.last, b);
}

TEST_F(LinkTest, UnlinkKeepsTheSiblingChainAndClearsTheBlock) {
    struct Case {
        int victim;  // of three children
        int diskwrites;
    };
    // An end child has one sibling to repair and the middle one has two. With the two blocks
    // added, the expected transfers are 3, 4 and 3.
    for (const Case &c : {Case{0, 1}, Case{1, 2}, Case{2, 1}}) {
        SCOPED_TRACE(c.victim);
        // Empties the parent on disk for each round. Children of earlier rounds still name it, but
        // they can no longer be reached from it, so children() sees just the new three.
        parent = Parent{};
        Write(pf, parentpos, &parent, sizeof parent);
        int32_t kids[3];
        for (int32_t &k : kids) {
            k = make(0);
            link(k);
        }
        Rec r = load(kids[c.victim]);
        const uint64_t calls = vnl::files::iocalls;
        recunlink(cf, kids[c.victim], &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
        EXPECT_EQ(vnl::files::iocalls, calls + c.diskwrites + 2) << "and the child's and the parent's blocks";
        EXPECT_EQ(r.pptr, -1);
        EXPECT_EQ(r.pnext, -1);
        EXPECT_EQ(r.pprev, -1);
        Write(cf, kids[c.victim], &r, sizeof r);
        Write(pf, parentpos, &parent, sizeof parent);
        std::vector<int32_t> want(kids, kids + 3);
        want.erase(want.begin() + c.victim);
        EXPECT_EQ(children(), want);
    }
}

TEST_F(LinkTest, UnlinkingTheOnlyChildClearsOnlyItsOwnBlock) {
    const int32_t a = make(1);
    link(a);
    // The image is taken while a is still linked, so the block of -1 values patched in below is
    // the one difference allowed.
    Bytes want = s.bytes("child.dat");
    Rec r = load(a);
    recunlink(cf, a, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    putlinkblock(want, a, -1, -1, -1);
    EXPECT_EQ(s.bytes("child.dat"), want);
    EXPECT_EQ(parent.first, -1);
    EXPECT_EQ(parent.last, -1);
}

// Linking twice, or unlinking a record that is in no chain, must not write
// into other records or make a chain that holds a record twice.
TEST_F(LinkTest, RepeatedLinkAndStrayUnlinkLeaveChainsIntact) {
    const int32_t a = make(1), b = make(2), stray = make(3);
    link(a);
    link(b);
    // b is already the last child. Appending it blindly would make it its own previous and next,
    // and the walk in children() would go round on it.
    link(b);
    EXPECT_EQ(children(), (std::vector<int32_t>{a, b}));
    const Bytes before = s.bytes("child.dat");
    unlink(stray);
    // unlink() writes the stray child and the parent back in any case, so equal bytes also show
    // that recunlink left the buffer of the stray as it was.
    EXPECT_EQ(s.bytes("child.dat"), before);
    EXPECT_EQ(children(), (std::vector<int32_t>{a, b}));
}

TEST_F(LinkTest, LinkingAChildOfAnotherParentMovesIt) {
    Parent other;
    int32_t otherpos;
    create(pf, &otherpos, &other, sizeof other, 12);
    const int32_t a = make(1), b = make(2);
    link(a);
    link(b);
    // Move a under the other parent.
    Rec r = load(a);
    // The call gets only the new parent's buffer, so the old chain has to be changed on disk. The
    // member parent still holds a as its first child afterwards and must not be written back.
    reclink(cf, a, &r.pptr, LINKOFF, pf, otherpos, &other.first, CHAINOFF);
    Write(cf, a, &r, sizeof r);
    Write(pf, otherpos, &other, sizeof other);
    EXPECT_EQ(children(), std::vector<int32_t>{b});
    EXPECT_EQ(other.first, a);
    EXPECT_EQ(other.last, a);
    EXPECT_EQ(load(a).pptr, otherpos);
    EXPECT_EQ(load(a).pnext, -1);
    EXPECT_EQ(load(a).pprev, -1);
}

// What delete does before it frees a record: a child leaves the chain of
// the parent it names, current or not, and a parent's children name it no
// more.  The deleted record is then in no chain and named by none.
TEST_F(LinkTest, DetachTakesAChildOutOfTheChainOfTheParentItNames) {
    const int32_t a = make(1), b = make(2), c = make(3);
    link(a);
    link(b);
    link(c);
    // Another parent record is current: the chain is changed on disk.
    Rec r = load(a);
    Parent other;
    recdetach(cf, a, &r.pptr, LINKOFF, pf, -1, &other.first, CHAINOFF);
    EXPECT_EQ(r.pptr, -1);
    EXPECT_EQ(r.pnext, -1);
    EXPECT_EQ(r.pprev, -1);
    EXPECT_EQ(other.first, -1) << "the other parent's buffer is left alone";
    EXPECT_EQ(children(), (std::vector<int32_t>{b, c}));
    // Nothing has written r back, so recdetach itself put the cleared block on disk.
    EXPECT_EQ(load(a).pptr, -1);
    // Its parent is current: its buffer changes with the chain.
    Read(pf, parentpos, &parent, sizeof parent);
    r = load(c);
    recdetach(cf, c, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    EXPECT_EQ(parent.first, b);
    EXPECT_EQ(parent.last, b);
    EXPECT_EQ(children(), std::vector<int32_t>{b});
    // A child of no parent: nothing to do.
    r = load(a);
    // The link block of a is already -1, so b must stay the parent's only child.
    recdetach(cf, a, &r.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    EXPECT_EQ(children(), std::vector<int32_t>{b});
}

TEST_F(LinkTest, OrphanLeavesEveryChildOfTheParentWithNone) {
    const int32_t a = make(1), b = make(2), c = make(3);
    link(a);
    link(b);
    link(c);
    Rec current = load(b);
    // b is passed as the current child and so has its buffer cleared; a and c are reached through
    // the chain on disk.
    recorphan(cf, b, &current.pptr, LINKOFF, pf, parentpos, &parent.first, CHAINOFF);
    EXPECT_EQ(parent.first, -1);
    EXPECT_EQ(parent.last, -1);
    EXPECT_EQ(current.pptr, -1) << "the current child's buffer too";
    // children() reads the parent from disk, and the test has not written it, so the cleared ends
    // come from recorphan.
    EXPECT_EQ(children(), std::vector<int32_t>{});
    for (int32_t pos : {a, b, c}) {
        const Rec r = load(pos);
        EXPECT_EQ(r.pptr, -1) << pos;
        EXPECT_EQ(r.pnext, -1) << pos;
        EXPECT_EQ(r.pprev, -1) << pos;
        // Positions 0, 24 and 48 divided by 24, plus 1, give back the data values 1, 2 and 3.
        EXPECT_EQ(r.data, pos / static_cast<int32_t>(sizeof(Rec)) + 1) << "the data stays";
    }
    // The record chain runs through next and prev, apart from the child links, so losing the
    // parent removes no record.
    EXPECT_EQ(chain(), (std::vector<int32_t>{a, b, c}));
}

TEST(OpenCreate, CreatesMissingFilesAndKeepsExistingOnes) {
    TempDir d;
    const std::string name = d.file("x.dat");
    const int fd = opencreate(name.c_str());
    ASSERT_GE(fd, 0);
    Write(fd, 0, "abcd", 4);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "data files are not executable";
    // The second open must not truncate, or the four bytes written before the close would be gone.
    const int again = opencreate(name.c_str());
    char buf[4];
    Read(again, 0, buf, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    close(again);
}

TEST(MemICmp, FoldsOnlyAsciiLettersAndComparesUnsigned) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    // The pairs with [ and _ fix the direction of folding: [ is 0x5B, below a (0x61) but above A
    // (0x41), so letters compare as lower case. Setting bit 0x20 on every byte would make @ equal
    // to the backquote, and 0xC4 equal to 0xE4. 0x80 sorts after a only if bytes are unsigned.
    const Case cases[] = {
        {"Title", "tITLE", 0}, {"[", "A", -1},   {"_", "a", -1},     {"@", "`", -1},
        {"Z", "z", 0},         {"\x80", "a", 1}, {"abc", "abd", -1}, {"\xC4", "\xE4", -1},
    };
    for (const Case &c : cases) {
        const int r = memicmp(c.a, c.b, std::strlen(c.a));
        // Reduces the result to -1, 0 or 1, because only its sign matters here.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
