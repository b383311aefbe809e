// The key prompts of select and createindex with the real field editor and
// bell, keys coming from the scripted keyboard of vnlrt_scripted.
#include <cstring>

#include "files_test_support.h"
#include "platform_script.h"
#include "video.h"

using namespace filestest;

extern "C" {
int16_t fieldno = 0;  // defined by every program; the list editor uses it
}

namespace {

// Packed to 28 bytes with title at offset 8. The title is padded with blanks and has no
// terminating zero, so tests build strings from it with an explicit length of 20.
struct Video {
    int32_t next = -1, prev = -1;
    char title[20];
    Video() { std::memset(title, ' ', sizeof title); }
};

// The cast to unsigned char keeps bytes above 0x7F from becoming negative key codes.
std::vector<int> keys(const std::string &typed) {
    std::vector<int> out;
    for (char c : typed) out.push_back(c == '\r' ? 13 : c == '\x1b' ? 27 : static_cast<unsigned char>(c));
    return out;
}

class PromptTest : public ::testing::Test {
  protected:
    // 16 bytes of misc.dat: a 12-byte record header for v.dat, then the 4-byte free-page head of
    // v.idx. It must stay declared before dat and idx, whose initializers call it.
    Store s{{16}};
    int dat = s.open("v.dat");
    int idx = s.open("v.idx");
    Video v;
    int32_t videoptr = -1;

    void SetUp() override { initvideo(); }
    // Blanks the buffer first, so the prompt never starts from the previous title. The outcome is
    // left in videoptr, v and dir.
    void add(const std::string &typed) {
        v = Video();
        vnl::script::setkeys(keys(typed));
        createindex(dat, &videoptr, &v, sizeof v, 0, v.title, 20, idx, 30, 5, DF_RETURN | DF_ESC);
    }
    void choose(const std::string &typed) {
        v = Video();
        vnl::script::setkeys(keys(typed));
        vnl_select(dat, idx, &videoptr, &v, sizeof v, v.title, 20, 30, 5, DF_RETURN | DF_ESC);
    }
};

TEST_F(PromptTest, DuplicateTitleRingsAndTheNextOneIsStored) {
    add("Alien\r");
    ASSERT_EQ(videoptr, 0);
    // ALIEN differs from the stored key only in case, so it counts as a duplicate and the same
    // call goes on to read Brazil.
    add("ALIEN\rBrazil\r");
    EXPECT_EQ(vnl::script::bells(), 1);
    EXPECT_EQ(vnl::script::keysleft(), 0u);
    // Record 0 takes 28 bytes, so Brazil lands at 28: the refused title used up no place.
    EXPECT_EQ(videoptr, static_cast<int32_t>(sizeof(Video)));
    EXPECT_EQ(std::string(v.title, 20), "Brazil              ");
    EXPECT_EQ(vnl::script::text(30, 5, 20), "Brazil              ");
    EXPECT_EQ(walkindex(s, "v.idx", 0, 20).entries.size(), 2u);
}

TEST_F(PromptTest, UnknownTitleRingsAndEscLeavesWithNoRecord) {
    add("Alien\r");
    choose("Zulu\r\x1b");
    EXPECT_EQ(vnl::script::bells(), 1);
    EXPECT_EQ(dir, DIR_ESC);
    EXPECT_EQ(videoptr, -1);
    EXPECT_EQ(std::string(v.title, 20), std::string(20, ' ')) << "the key held before the prompt";
}

// ESC keeps the current record whole: a write after it stores the key its
// index entry holds, not the text typed.
TEST_F(PromptTest, EscAfterTypingKeepsTheKeyOfTheCurrentRecord) {
    add("Alien\r");
    add("Brazil\r");
    choose("alien\r");
    const int32_t alien = videoptr;
    // Calls vnl_select directly because choose() would blank v, and with it the current record
    // that ESC has to keep.
    vnl::script::setkeys(keys("Zulu\x1b"));
    vnl_select(dat, idx, &videoptr, &v, sizeof v, v.title, 20, 30, 5, DF_RETURN | DF_ESC);
    EXPECT_EQ(dir, DIR_ESC);
    EXPECT_EQ(videoptr, alien);
    EXPECT_EQ(std::string(v.title, 20), "Alien               ");
    Write(dat, videoptr, &v, sizeof v);
    vnl_commit();
    EXPECT_EQ(walkindex(s, "v.idx", 0, 20).entries.size(), 2u);
    choose("alien\r");
    EXPECT_EQ(videoptr, alien);
}

TEST_F(PromptTest, TitleInAnotherCaseLoadsTheStoredOne) {
    add("Alien\r");
    add("Brazil\r");
    choose("bRAZIL\r");
    EXPECT_EQ(vnl::script::bells(), 0);
    EXPECT_EQ(dir, DIR_RETURN);
    EXPECT_EQ(videoptr, static_cast<int32_t>(sizeof(Video)));
    EXPECT_EQ(std::string(v.title, 20), "Brazil              ");
}

TEST_F(PromptTest, EscAtTheFirstPromptOfCreateindexWritesNothing) {
    add("Alien\r");
    // Taken after the first add, so that record, index and header changes by the abandoned prompt
    // would all show.
    const Bytes dat0 = s.bytes("v.dat"), idx0 = s.bytes("v.idx"), misc0 = s.bytes("misc.dat");
    add("Brazil\x1b");
    EXPECT_EQ(videoptr, -1);
    EXPECT_EQ(dir, DIR_ESC);
    EXPECT_EQ(s.bytes("v.dat"), dat0);
    EXPECT_EQ(s.bytes("v.idx"), idx0);
    EXPECT_EQ(s.bytes("misc.dat"), misc0);
}

}  // namespace
