// The list editor on real files: a parent file and a child file chained
// under it, in a temporary directory, driven by key scripts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "files_tools.h"
#include "read_file.h"
#include "temp_dir.h"
#include "video_test_support.h"

using namespace videotest;
using vnl::script::text;

int16_t fieldno;  // the program's variable, which the list editor sets

namespace {

// Record layouts as a generated program has them (all members 4-byte here).
struct Parent {
    int32_t next, prev;
    int32_t childfirst, childlast;
    char name[8];
};
struct Child {
    int32_t next, prev;
    int32_t parentptr, parentnext, parentprev;
    int32_t num;
    char tag[4];
};

constexpr int32_t kChildMisc = 0, kParentMisc = 12;
constexpr int kLink = offsetof(Child, parentptr);
constexpr int kChain = offsetof(Parent, childfirst);
constexpr int kX = 0, kY = 13, kW = 80, kH = 12;
constexpr int16_t UP = 0x4800, DOWN = 0x5000, PGUP = 0x4900, PGDN = 0x5100, HOME = 0x4700, END = 0x4F00,
                  INS = 0x5200, DEL = 0x5300, LEFT = 0x4B00, RIGHT = 0x4D00;

int childfile, parentfile;
Child child;
int32_t childptr;
Parent parent;
int32_t parentptr;
Child blankchild = {-1, -1, -1, -1, -1, 0, {' ', ' ', ' ', ' '}};
std::vector<int> fieldsedited;

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Row display: the number at column 10, the tag at column 20.
void showchild() {
    printint(10, -1, child.num, 4);
    printstr(20, -1, child.tag, 4);
}

// Field edit: the number, then the tag; LEFT is not accepted in the first
// column, RIGHT not in the last.
void editchild() {
    fieldsedited.push_back(fieldno);
    if (fieldno == 0)
        editlong(&child.num, 4, 10, -1, static_cast<int16_t>(0xFFF & ~DF_LEFT));
    else
        editstr(child.tag, 4, 20, -1, static_cast<int16_t>(0xFFF & ~DF_RIGHT));
}

// Field edit that reads a key for the number only: the tag is shown, not
// edited.  After 50 calls it gives up with ESC, so a list that calls it
// round and round without a key ends all the same.
int keylesscalls = 0;
void editnumberonly() {
    if (++keylesscalls > 50) {
        dir = DIR_ESC;
        return;
    }
    if (fieldno == 0) editlong(&child.num, 4, 10, -1, static_cast<int16_t>(0xFFF & ~DF_LEFT));
}

class ListEditor : public Screen {
  protected:
    vnl::test::TempDir dir_{"vnl-list"};
    std::filesystem::path old_;

    void SetUp() override {
        Screen::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        childfile = opencreate("child.dat");
        parentfile = opencreate("parent.dat");
        miscfile = open("misc.dat", O_CREAT | O_TRUNC | O_RDWR, 0644);
        mblank3();
        mblank3();
        std::memset(&parent, 0xFF, sizeof parent);
        std::memcpy(parent.name, "parent  ", 8);
        create(parentfile, &parentptr, &parent, sizeof parent, kParentMisc);
        fieldsedited.clear();
        fieldno = 0;
    }
    void TearDown() override {
        close(childfile);
        close(parentfile);
        close(miscfile);
        std::filesystem::current_path(old_);
    }

    // Children numbered 1..n chained under the parent, as a program adds them.
    std::vector<int32_t> addchildren(int n) {
        std::vector<int32_t> pos;
        for (int i = 1; i <= n; ++i) {
            child = blankchild;
            child.num = i;
            create(childfile, &childptr, &child, sizeof child, kChildMisc);
            reclink(childfile, childptr, &child.parentptr, kLink, parentfile, parentptr, &parent.childfirst,
                    kChain);
            Write(childfile, childptr, &child, sizeof child);
            pos.push_back(childptr);
        }
        Write(parentfile, parentptr, &parent, sizeof parent);
        return pos;
    }

    void run(const Keys &keys, bool edit = true) {
        vnl::script::setkeys(keys.codes);
        scrolledit(childfile, &childptr, &child, kLink, sizeof child, parentfile, parentptr, &parent, kChain,
                   sizeof parent, &blankchild, kChildMisc, 2, showchild, edit ? editchild : nullptr, kX, kY,
                   kW, kH);
        EXPECT_EQ(vnl::script::keysleft(), 0u) << "keys left unread";
    }

    // The numbers shown in the window rows (-1 for a blank row).
    static std::vector<int> window() {
        std::vector<int> nums;
        for (int r = 0; r < kH; ++r) {
            const std::string t = text(10, kY + r, 4);
            nums.push_back(t == "    " ? -1 : std::atoi(t.c_str()));
        }
        return nums;
    }
    static std::vector<int> range(int from, int to, int blanks = 0) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(i);
        v.insert(v.end(), static_cast<size_t>(blanks), -1);
        return v;
    }

    // The chain as stored: the parent record on disk, then each child by its
    // next link; checks the back links and parent positions on the way.
    std::vector<int> chain() {
        Parent p;
        Read(parentfile, parentptr, &p, sizeof p);
        std::vector<int> nums;
        int32_t prev = -1;
        for (int32_t pos = p.childfirst; pos != -1 && nums.size() < 1000;) {
            Child c;
            Read(childfile, pos, &c, sizeof c);
            EXPECT_EQ(c.parentprev, prev) << "back link of " << c.num;
            EXPECT_EQ(c.parentptr, parentptr);
            nums.push_back(c.num);
            prev = pos;
            pos = c.parentnext;
        }
        EXPECT_EQ(p.childlast, prev) << "the parent's last child";
        return nums;
    }
    static std::string contents(const char *name) { return vnl::test::readfile(name); }
    static Keys repeat(int key, int times) {
        Keys k;
        for (int i = 0; i < times; ++i) k += Keys{key};
        return k;
    }
};

// A field the edit procedure reads no key for waits for a key of the list
// (as in browsing) instead of going on by the direction the last key left.
TEST_F(ListEditor, FieldWithoutAnEditorWaitsForAKey) {
    addchildren(2);
    keylesscalls = 0;
    vnl::script::setkeys(Keys{kReturn, DOWN, kEsc}.codes);
    scrolledit(childfile, &childptr, &child, kLink, sizeof child, parentfile, parentptr, &parent, kChain,
               sizeof parent, &blankchild, kChildMisc, 2, showchild, editnumberonly, kX, kY, kW, kH);
    EXPECT_EQ(vnl::script::keysleft(), 0u);
    // RETURN on the number goes to the tag, which waits; DOWN moves to the
    // second row's tag, which waits; ESC ends the list.
    EXPECT_EQ(keylesscalls, 3);
    EXPECT_EQ(chain(), (std::vector<int>{1, 2})) << "no record appended";
}

TEST_F(ListEditor, BrowseEmptyChain) {
    run(Keys{'x'}, false);
    EXPECT_EQ(text(30, 23, 21), "No records to display");
    EXPECT_EQ(vnl::script::cursorx(), 53);
    EXPECT_EQ(vnl::script::cursory(), 23);
    EXPECT_EQ(vnl::script::bells(), 1);
    EXPECT_EQ(contents("child.dat"), "");
}

TEST_F(ListEditor, EditEmptyChainCreatesTheFirstChild) {
    run(Keys{kEsc});
    EXPECT_EQ(window(), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(fieldsedited, (std::vector<int>{0}));
    EXPECT_EQ(chain(), (std::vector<int>{0}));
    EXPECT_EQ(child.parentptr, parentptr);
    EXPECT_EQ(parent.childfirst, childptr);
}

TEST_F(ListEditor, AppendAfterTheLastOfAShortChain) {
    addchildren(3);
    // DOWN on row 2 does nothing; RETURN, RETURN on the last column appends.
    run(Keys{DOWN, DOWN, DOWN} + Keys{'9', kReturn, kReturn, kEsc});
    EXPECT_EQ(window(), range(1, 2) + (std::vector<int>{9, 0}) + std::vector<int>(8, -1));
    EXPECT_EQ(chain(), (std::vector<int>{1, 2, 9, 0}));
    EXPECT_EQ(fieldsedited, (std::vector<int>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(fieldno, 0);
}

TEST_F(ListEditor, AppendWithAndWithoutScrolling) {
    addchildren(11);
    run(Keys{END, kReturn, kReturn} + Keys{'5', '0', kReturn, kReturn} + Keys{kEsc});
    // The 12th record filled the last free row; the 13th scrolled the window.
    EXPECT_EQ(window(), range(2, 11) + (std::vector<int>{50, 0}));
    EXPECT_EQ(chain(), range(1, 11) + (std::vector<int>{50, 0}));
}

TEST_F(ListEditor, AppendWithoutScrollingKeepsTheTopRow) {
    addchildren(11);
    run(Keys{END, kReturn, kReturn, kEsc});
    EXPECT_EQ(window(), range(1, 11) + (std::vector<int>{0}));
}

TEST_F(ListEditor, UpAndDownScrollOverALongChain) {
    const auto pos = addchildren(30);
    run(repeat(DOWN, 12) + Keys{kEsc});
    EXPECT_EQ(window(), range(2, 13));
    EXPECT_EQ(childptr, pos[12]);

    initvideo();
    run(repeat(DOWN, 12) + repeat(UP, 12) + Keys{kEsc});
    EXPECT_EQ(window(), range(1, 12));
    EXPECT_EQ(childptr, pos[0]);
    EXPECT_EQ(chain(), range(1, 30)) << "moving changes no links";
}

TEST_F(ListEditor, PageDownAndUp) {
    const auto pos = addchildren(30);
    run(repeat(DOWN, 4) + Keys{PGDN, kEsc});
    EXPECT_EQ(window(), range(13, 24));
    EXPECT_EQ(childptr, pos[16]) << "row 4 stays current";

    initvideo();
    run(repeat(DOWN, 4) + Keys{PGDN, PGDN, kEsc});
    EXPECT_EQ(window(), range(19, 30)) << "the last page moves only as far as the chain goes";
    EXPECT_EQ(childptr, pos[22]);

    initvideo();
    run(repeat(DOWN, 4) + Keys{PGDN, PGDN, PGUP, kEsc});
    EXPECT_EQ(window(), range(7, 18));
    EXPECT_EQ(childptr, pos[10]);
}

TEST_F(ListEditor, HomeAndEnd) {
    const auto pos = addchildren(30);
    run(Keys{HOME, kEsc});
    EXPECT_EQ(window(), range(1, 12)) << "HOME on the first record does nothing";
    EXPECT_EQ(childptr, pos[0]);

    initvideo();
    run(Keys{END, kEsc});
    EXPECT_EQ(window(), range(19, 30));
    EXPECT_EQ(childptr, pos[29]);

    initvideo();
    run(Keys{END, END, HOME, kEsc});
    EXPECT_EQ(window(), range(1, 12));
    EXPECT_EQ(childptr, pos[0]);
}

TEST_F(ListEditor, InsertInAFullWindow) {
    addchildren(30);
    run(repeat(DOWN, 5) + Keys{INS, '7', '7', kEsc});
    EXPECT_EQ(window(), range(1, 5) + (std::vector<int>{77}) + range(6, 11));
    EXPECT_EQ(chain(), range(1, 5) + (std::vector<int>{77}) + range(6, 30))
        << "the record pushed out of the window stays in the chain";
}

TEST_F(ListEditor, InsertBeforeTheFirstAndInAShortWindow) {
    addchildren(2);
    run(Keys{INS, '4', kEsc});
    EXPECT_EQ(window(), (std::vector<int>{4, 1, 2}) + std::vector<int>(9, -1));
    EXPECT_EQ(chain(), (std::vector<int>{4, 1, 2}));
    EXPECT_EQ(fieldsedited, (std::vector<int>{0, 0}));
}

TEST_F(ListEditor, Delete) {
    addchildren(1);
    run(Keys{DEL, kEsc});
    EXPECT_EQ(chain(), (std::vector<int>{1})) << "DEL with one row shown does nothing";

    initvideo();
    addchildren(29);  // 30 in all, numbered 1, 1..29
    run(repeat(DOWN, 5) + Keys{DEL, kEsc});
    EXPECT_EQ(window(), (std::vector<int>{1, 1, 2, 3, 4}) + range(6, 12));
    EXPECT_EQ(child.num, 6) << "the next record becomes current";
    EXPECT_EQ(chain(), (std::vector<int>{1, 1, 2, 3, 4}) + range(6, 29));
}

TEST_F(ListEditor, DeleteTheLastShownRow) {
    addchildren(3);
    run(Keys{DOWN, DOWN, DEL, kEsc});
    EXPECT_EQ(window(), (std::vector<int>{1, 2}) + std::vector<int>(10, -1));
    EXPECT_EQ(chain(), (std::vector<int>{1, 2}));
    EXPECT_EQ(child.num, 2) << "the row above becomes current";
}

TEST_F(ListEditor, ScrollingBackIntoAWindowThatIsNotFull) {
    const auto pos = addchildren(13);
    // END shows 2..13; deleting 13 leaves 11 rows; scrolling 1 back in
    // above shows 12 rows again, so DOWN reaches 12 without scrolling.
    run(Keys{END, DEL} + repeat(UP, 11) + repeat(DOWN, 11) + Keys{kEsc});
    EXPECT_EQ(window(), range(1, 12));
    EXPECT_EQ(childptr, pos[11]);
}

TEST_F(ListEditor, ColumnsMoveWithReturnLeftAndRight) {
    addchildren(2);
    run(Keys{RIGHT, LEFT, kReturn, 'a', kReturn, kEsc});
    EXPECT_EQ(fieldsedited, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(window(), (std::vector<int>{1, 2}) + std::vector<int>(10, -1));
    EXPECT_EQ(text(20, kY, 4), "a   ");
}

TEST_F(ListEditor, EscWritesBothRecordsInEditModeOnly) {
    addchildren(3);
    std::memcpy(parent.name, "changed ", 8);
    run(Keys{DOWN, '4', '2', kEsc});
    Parent p;
    Read(parentfile, parentptr, &p, sizeof p);
    EXPECT_EQ(std::string(p.name, 8), "changed ");
    EXPECT_EQ(chain(), (std::vector<int>{1, 42, 3}));

    const std::string c = contents("child.dat"), pr = contents("parent.dat"), m = contents("misc.dat");
    std::memcpy(parent.name, "browsed ", 8);
    initvideo();
    run(Keys{DOWN, PGDN, END, HOME, UP, PGUP, kEsc}, false);
    EXPECT_EQ(window(), (std::vector<int>{1, 42, 3}) + std::vector<int>(9, -1));
    EXPECT_EQ(contents("child.dat"), c);
    EXPECT_EQ(contents("parent.dat"), pr);
    EXPECT_EQ(contents("misc.dat"), m);
}

// The transfers of the child file made for each key: moving inside the
// window reads one record, scrolling by one reads one record, in edit mode
// the record left is written once; END walks the chain without drawing.
TEST_F(ListEditor, TransfersPerKey) {
    addchildren(30);
    struct Transfers {
        int reads = 0, writes = 0;
        bool operator==(const Transfers &) const = default;
    };
    static std::vector<Transfers> perwait;
    perwait.clear();
    auto trace = [](vnl::files::IoKind kind, int handle, int64_t, int) {
        if (handle != childfile || perwait.empty()) return;
        if (kind == vnl::files::IoKind::read) ++perwait.back().reads;
        if (kind == vnl::files::IoKind::write) ++perwait.back().writes;
    };
    vnl::files::iotrace = trace;
    auto runlogged = [&](const Keys &keys, bool edit) {
        perwait.clear();
        vnl::script::setkeys(keys.codes);
        vnl::script::onwait([] { perwait.push_back({}); });
        scrolledit(childfile, &childptr, &child, kLink, sizeof child, parentfile, parentptr, &parent, kChain,
                   sizeof parent, &blankchild, kChildMisc, 2, showchild, edit ? editchild : nullptr, kX, kY,
                   kW, kH);
        return perwait;
    };
    // Browse: DOWN inside the window, DOWN scrolling, END, then ESC.
    auto t = runlogged(Keys{DOWN} + repeat(DOWN, 11) + Keys{END, kEsc}, false);
    vnl::files::iotrace = nullptr;
    // Entry k holds what key k caused.
    ASSERT_EQ(t.size(), 14u);
    EXPECT_EQ(t[0], (Transfers{1, 0})) << "DOWN inside the window";
    EXPECT_EQ(t[11], (Transfers{1, 0})) << "DOWN scrolling by one row";
    EXPECT_EQ(t[12], (Transfers{1 + 17 + 12, 0})) << "END: the last row, the walk (13 to 30), the redraw";
    EXPECT_EQ(t[13], (Transfers{0, 0})) << "ESC in browse mode";

    vnl::files::iotrace = trace;
    t = runlogged(Keys{DOWN, UP, kEsc}, true);
    vnl::files::iotrace = nullptr;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], (Transfers{1, 1})) << "edit mode: the record left is written, the next read";
    EXPECT_EQ(t[1], (Transfers{1, 1}));
    EXPECT_EQ(t[2], (Transfers{0, 1})) << "ESC writes the current record (and the parent)";
}

// At every key wait of an edit session the stored chain is whole: the parent
// on disk names every child, so a program ended there (signal, closed
// terminal) loses none. Start on an empty chain, append, insert at the head,
// delete the first and the last.
TEST_F(ListEditor, StoredChainIsWholeAtEveryKeyWait) {
    std::vector<size_t> stored;
    vnl::script::setkeys(Keys{'5', kReturn, kReturn, UP, INS, DEL, DOWN, DEL, kEsc}.codes);
    vnl::script::onwait([&] { stored.push_back(chain().size()); });
    scrolledit(childfile, &childptr, &child, kLink, sizeof child, parentfile, parentptr, &parent, kChain,
               sizeof parent, &blankchild, kChildMisc, 2, showchild, editchild, kX, kY, kW, kH);
    EXPECT_EQ(vnl::script::keysleft(), 0u);
    //                                      5  RET RET UP INS DEL DOWN DEL
    EXPECT_EQ(stored, (std::vector<size_t>{1, 1, 1, 2, 2, 3, 2, 2, 1}));
    EXPECT_EQ(chain(), (std::vector<int>{5}));
}

TEST_F(ListEditor, BrowseModeIgnoresOtherKeys) {
    addchildren(3);
    run(Keys{kReturn, INS, DEL, 'z', DOWN, kEsc}, false);
    EXPECT_EQ(child.num, 2);
    EXPECT_EQ(vnl::script::cursorx(), kX);
    EXPECT_EQ(vnl::script::cursory(), kY + 1);
}

// Child layouts the fixed one above does not have. A link block off a
// 4-byte boundary of the file (a 2-byte member before it, 30-byte records),
// as packed record types have it: appending and inserting set the siblings'
// links inside their records. A record over 32,767 bytes: its size and
// offsets do not fit 16 bits.
#pragma pack(push, 1)
struct OddChild {
    int32_t next, prev;
    int32_t num;
    int16_t flag;
    int32_t parentptr, parentnext, parentprev;
    char tag[4];
};
struct BigChild {
    int32_t next, prev;
    int32_t num;
    char text[40000];
    int32_t parentptr, parentnext, parentprev;
};
#pragma pack(pop)
static_assert(sizeof(OddChild) % 4 == 2 && offsetof(OddChild, parentptr) % 4 == 2 &&
              offsetof(OddChild, num) % 4 == 0);
static_assert(sizeof(BigChild) > INT16_MAX && offsetof(BigChild, parentptr) > INT16_MAX);

// The child buffer of a layout, its row display and its one column (RETURN
// on it appends, INS inserts before the current row).
template <class C>
C layoutchild;
template <class C>
void showlayout() {
    printint(10, -1, layoutchild<C>.num, 4);
}
template <class C>
void editlayout() {
    editlong(&layoutchild<C>.num, 4, 10, -1, 0xFFF);
}

class ListEditorLayouts : public ListEditor {
  protected:
    // Appends 1, 2, 3 and a blank, inserts 9 before the 3; the stored chain
    // forwards, its back links and parent positions checked on the way.
    template <class C>
    std::vector<int> appendandinsert() {
        static C blank;
        std::memset(&blank, 0xFF, sizeof blank);
        blank.num = 0;
        const int link = offsetof(C, parentptr);
        vnl::script::setkeys(Keys{'1', kReturn, '2', kReturn, '3', kReturn, UP, INS, '9', kEsc}.codes);
        scrolledit(childfile, &childptr, &layoutchild<C>, link, sizeof(C), parentfile, parentptr, &parent,
                   kChain, sizeof parent, &blank, kChildMisc, 1, showlayout<C>, editlayout<C>, kX, kY, kW,
                   kH);
        EXPECT_EQ(vnl::script::keysleft(), 0u);
        EXPECT_EQ(window(), (std::vector<int>{1, 2, 9, 3, 0}) + std::vector<int>(7, -1));
        Parent p;
        Read(parentfile, parentptr, &p, sizeof p);
        std::vector<int> nums;
        int32_t prev = -1;
        static C c;
        for (int32_t pos = p.childfirst; pos != -1 && nums.size() < 10;) {
            Read(childfile, pos, &c, sizeof c);
            // Copies: the packed members are not aligned for a reference.
            const int32_t back = c.parentprev, owner = c.parentptr, num = c.num;
            EXPECT_EQ(back, prev) << "back link of " << num;
            EXPECT_EQ(owner, parentptr);
            nums.push_back(num);
            prev = pos;
            pos = c.parentnext;
        }
        EXPECT_EQ(p.childlast, prev);
        return nums;
    }
};

TEST_F(ListEditorLayouts, SiblingLinksOffAFourByteBoundary) {
    EXPECT_EQ(appendandinsert<OddChild>(), (std::vector<int>{1, 2, 9, 3, 0}));
}

TEST_F(ListEditorLayouts, ChildRecordsOver32767Bytes) {
    EXPECT_EQ(appendandinsert<BigChild>(), (std::vector<int>{1, 2, 9, 3, 0}));
}

}  // namespace
