// The rental shop's records, declared in C with fixed-width types and 2-byte
// packing, written and read through the library: offsets and bytes on disk.
#include <unistd.h>

#include <cstring>

#include "files_layout.h"
#include "files_test_keys.h"
#include "files_test_support.h"
#include "video.h"

using namespace filestest;

namespace {

// The C compiler's offsets are compared with fixed numbers, so a change of type, order or packing
// shows up even if the record size stays the same.
TEST(Layout, MemberOffsetsAreThoseOfTheDataFiles) {
    const std::map<std::string, int> want = {
        {"video.title", 8},
        {"video.released", 28},
        {"video.charge", 30},
        {"video.instock", 38},
        {"video.copies", 39},
        {"video.category", 40},
        {"customer.account", 8},
        {"customer.transactionfirst", 28},
        {"customer.transactionlast", 32},
        {"customer.address3", 36},
        {"customer.address2", 56},
        {"customer.address1", 76},
        {"customer.fullname", 96},
        {"transaction.customerptr", 8},
        {"transaction.customernext", 12},
        {"transaction.customerprev", 16},
        {"transaction.kind", 20},
        {"transaction.transdate", 22},
        {"transaction.film", 24},
    };
    // Comparing whole maps catches a member that is missing or extra as well as one that has
    // moved.
    std::map<std::string, int> got;
    for (const layout_member *m = layout_members; m->record; ++m)
        got[std::string(m->record) + "." + m->member] = m->offset;
    EXPECT_EQ(got, want);
}

class LayoutFiles : public ::testing::Test {
  protected:
    // Hides the global dir of video.h, which holds the key that ended a prompt; inside this
    // fixture the name means the directory.
    TempDir dir;
    // Taken when the fixture is built, before SetUp moves away.
    std::string cwd = std::filesystem::current_path().string();
    void SetUp() override {
        // layout_open uses bare file names, so the change of directory has to come first.
        std::filesystem::current_path(dir.file(""));
        layout_open();
    }
    // Moves back while the temporary directory still exists, since members are destroyed after
    // TearDown.
    void TearDown() override { std::filesystem::current_path(cwd); }
    Bytes bytes(const std::string &name) { return slurp(dir.file(name)); }
};

TEST_F(LayoutFiles, RecordsLandAtTheirOffsets) {
    // The keys are used in the order of the prompts, customer first and video second; the
    // transaction has no key and asks for none.
    script({{"smith", DIR_RETURN}, {"Alien", DIR_RETURN}});
    layout_session();
    // One header of 12 bytes and two of 16.
    EXPECT_EQ(bytes("misc.dat").size(), 44u);

    const Bytes v = bytes("video.dat");
    ASSERT_EQ(v.size(), 60u);
    EXPECT_EQ(std::string(v.begin() + 8, v.begin() + 13), "Alien");
    EXPECT_EQ(le16(v, 28), 0x1E6F);
    double charge;
    // Copied bytewise because offset 30 is not aligned for a double.
    std::memcpy(&charge, v.data() + 30, 8);
    EXPECT_EQ(charge, 2.5);
    EXPECT_EQ(v[38], 2);
    EXPECT_EQ(v[39], 3);
    EXPECT_EQ(std::string(v.begin() + 40, v.begin() + 55), "Science Fiction");

    const Bytes c = bytes("customer.dat");
    ASSERT_EQ(c.size(), 116u);
    EXPECT_EQ(std::string(c.begin() + 8, c.begin() + 13), "smith");
    EXPECT_EQ(le32(c, 28), 0);  // transactionfirst
    EXPECT_EQ(le32(c, 32), 0);  // transactionlast
    EXPECT_EQ(std::string(c.begin() + 96, c.begin() + 105), "Ann Smith");

    const Bytes t = bytes("transaction.dat");
    ASSERT_EQ(t.size(), 44u);
    // Position 0 is the first customer, whereas the two links after it are -1 because the
    // transaction has no neighbours.
    EXPECT_EQ(le32(t, 8), 0);    // customerptr
    EXPECT_EQ(le32(t, 12), -1);  // customernext
    EXPECT_EQ(le32(t, 16), -1);  // customerprev
    EXPECT_EQ(t[20], 'R');
    EXPECT_EQ(le16(t, 22), 0x1E6F);
    EXPECT_EQ(std::string(t.begin() + 24, t.begin() + 29), "Alien");

    // Index pages: one key each, at the order of a 20-byte key.
    for (const char *idx : {"customer.idx", "video.idx"}) {
        const Bytes b = bytes(idx);
        ASSERT_EQ(b.size(), 512u) << idx;
        // The last two bytes of a page hold its key count.
        EXPECT_EQ(le16(b, 510), 1) << idx;
        // A page has room for 19 child positions of 4 bytes, so the record positions begin at byte
        // 76; the first one is record 0.
        EXPECT_EQ(le32(b, 4 * 19), 0) << idx;
    }
}

TEST_F(LayoutFiles, SelectDeleteAndUnlinkFromC) {
    script({{"smith", DIR_RETURN}, {"Alien", DIR_RETURN}});
    layout_session();
    // Esc must prevent the deletion although the title exists and the answer is y.
    script({{"ALIEN", DIR_ESC}});
    EXPECT_EQ(layout_remove_video("y"), -1);
    script({{"ALIEN", DIR_RETURN}});
    EXPECT_EQ(layout_remove_video("n"), 0);
    EXPECT_EQ(le16(bytes("video.idx"), 510), 1) << "kept on n";
    script({{"ALIEN", DIR_RETURN}});
    EXPECT_EQ(layout_remove_video("Y"), 0);
    // The page stays in the file with no keys in it.
    EXPECT_EQ(le16(bytes("video.idx"), 510), 0);
    EXPECT_EQ(le32(bytes("misc.dat"), 28), 0) << "video 0 heads the free list";

    layout_drop_transaction();
    const Bytes c = bytes("customer.dat");
    // With its only transaction gone, the customer's head and tail are both back at -1.
    EXPECT_EQ(le32(c, 28), -1);
    EXPECT_EQ(le32(c, 32), -1);
    const Bytes misc = bytes("misc.dat");
    EXPECT_EQ(le32(misc, 0), 0) << "transaction 0 is free";
    // Both ends of the transaction chain are empty, since the only record moved to the free list.
    EXPECT_EQ(le32(misc, 4), -1);
    EXPECT_EQ(le32(misc, 8), -1);
}

}  // namespace
