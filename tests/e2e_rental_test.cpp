// The rental program end to end: typed at in a real terminal (tmux), checked
// on the screen and in its data files.
#include "e2e_rental.h"
#include "e2e_backends.h"
#include "read_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

// The order of the members matters: the tests fill them by position, and addVideo types them in
// this order. The date is typed as six digits, day, month, year: "241291" is shown as 24.12.91.
struct Video {
    std::string title, category, copies, instock, charge, date;  // as typed
};

// A failed ASSERT leaves this helper but not the test that called it, and it compiles here because
// the function returns void.
void addVideo(Rental &r, const Video &v) {
    r.choose("V", "A", "Title");
    r.type(v.title);
    r.keys({"Enter"});
    // The form opens only after the title has been looked up. Waiting for its first label keeps
    // the category from being typed into the title prompt, and a title that is already stored
    // fails here, since no form appears for it.
    ASSERT_TRUE(r.waitAt(10, 6, "Category")) << r.screenText();
    r.type(v.category);
    r.keys({"Enter"});
    r.type(v.copies);
    r.keys({"Enter"});
    r.type(v.instock);
    r.keys({"Enter"});
    r.type(v.charge);
    r.keys({"Enter"});
    r.type(v.date);
    r.keys({"Enter"});
    r.backInMenu("Add a Video");
}

// The fields go in the order of the form: full name, then the three address lines. With fewer than
// four, the remaining ones are stored blank.
void addCustomer(Rental &r, const std::string &account, const std::vector<std::string> &fields) {
    r.choose("C", "A", "Account Name");
    r.type(account);
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(10, 6, "Full Name")) << r.screenText();
    for (const std::string &f : fields) {
        r.type(f);
        r.keys({"Enter"});
    }
    // RETURN on the fourth field closes the form by itself. After a shorter list the form still
    // waits in the next field: with two fields given, the cursor is in the second address line
    // when ESC is sent.
    if (fields.size() < 4) r.keys({"Escape"});  // ESC stores the fields typed so far
    r.backInMenu("Add a Customer");
}

// Checks the three record files and the links from customers to their transactions, collecting
// what it finds into one report. It is also called while the program is still running, so it
// relies on changes having reached the files by the time the menu is back.
void expectClean(const fs::path &dir) {
    DataDir d(dir);
    d.check(kVideo);
    d.check(kCustomer);
    d.check(kTransaction);
    d.check(kCustomerTransactions);
    EXPECT_TRUE(d.problems().empty()) << d.report();
}

// What a session does, on both backends; the checks of the data files are
// of the program on the directory.
class RentalE2E : public RentalOnBackends {
  protected:
    TempDir tmp;
    fs::path dir() const { return tmp.path(); }
};
VNL_ON_BOTH_BACKENDS(RentalE2E);

// The data directory's first start: the files alone.
TEST(RentalDataDirectory, FirstStartCreatesEmptyFilesAndBlankMiscDat) {
    TempDir tmp;
    Rental r(tmp.path());
    ASSERT_TRUE(r.atTopMenu()) << r.screenText();
    for (const char *f : {"transaction.dat", "customer.dat", "customer.idx", "video.dat", "video.idx"}) {
        ASSERT_TRUE(fs::exists(tmp.path() / f)) << f;
        EXPECT_EQ(fs::file_size(tmp.path() / f), 0u) << f;
    }
    std::vector<unsigned char> misc = vnl::test::readbytes(tmp.path() / "misc.dat");
    EXPECT_EQ(misc, std::vector<unsigned char>(44, 0xFF));
    int entries = 0;
    for (auto &e : fs::directory_iterator(tmp.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 8) << "only the six data files, the layout file and the description";
    EXPECT_TRUE(fs::exists(tmp.path() / "layout.txt"));
    EXPECT_TRUE(fs::exists(tmp.path() / "description.vnl"));
    // Data files, none of them executable (main asks 0777 for misc.dat).
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (auto &e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.status().permissions() & exec, fs::perms::none) << e.path().filename();
    EXPECT_TRUE(r.quit()) << r.screenText();
    // A second start uses the files as they are.
    Rental again(tmp.path());
    ASSERT_TRUE(again.atTopMenu());
    EXPECT_TRUE(again.quit()) << again.screenText();
    EXPECT_EQ(vnl::test::readbytes(tmp.path() / "misc.dat"), std::vector<unsigned char>(44, 0xFF));
}

TEST_P(RentalE2E, VideosAddDisplayEditRemove) {
    Rental r(dir());
    ASSERT_TRUE(r.atTopMenu());
    addVideo(r, {"Alien", "SciFi", "3", "2", "2.5", "241291"});
    addVideo(r, {"Brazil", "Comedy", "1", "1", "1.75", "010385"});

    // Display, with the title typed in another case.
    r.choose("V", "D", "Title");
    r.type("ALIEN");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 20, "Press any key to continue")) << r.screenText();
    EXPECT_EQ(r.at(30, 5, 20), padded("Alien", 20));
    EXPECT_EQ(r.at(30, 6, 20), padded("SciFi", 20));
    EXPECT_EQ(r.at(30, 7, 2), " 3");
    EXPECT_EQ(r.at(30, 8, 2), " 2");
    EXPECT_EQ(r.at(30, 9, 5), " 2.50");
    EXPECT_EQ(r.at(30, 10, 8), "24.12.91");
    EXPECT_EQ(r.at(10, 8, 15), "Copies in Stock");
    r.type("x");
    r.backInMenu("Display a Video");

    // A title that exists already rings the bell and stays up.
    int bells = r.bells();
    r.choose("V", "A", "Title");
    r.type("brazil");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitBells(bells + 1));
    EXPECT_EQ(r.at(10, 6, 8), "        ") << "no form for a duplicate title";
    // ESC at the title prompt stores nothing.
    r.keys({"Escape"});
    r.backInMenu("Add a Video");

    // An unknown title rings the bell when selecting.
    bells = r.bells();
    r.choose("V", "E", "Title");
    r.type("Casablanca");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitBells(bells + 1));
    r.keys({"Escape"});
    r.backInMenu("Edit a Video");

    // ESC in a field stores what was typed so far.
    r.choose("V", "E", "Title");
    r.type("Alien");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 6, "SciFi"));
    r.type("Horror");
    r.keys({"Enter"});
    r.type("7");
    r.keys({"Escape"});
    r.backInMenu("Edit a Video");

    DataDir d(dir());
    std::vector<Record> videos = d.chain(kVideo);
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(videos[0].text(video_at::title, 20), padded("Alien", 20));
    EXPECT_EQ(videos[0].text(video_at::category, 20), padded("Horror", 20));
    EXPECT_EQ(videos[0].i8(video_at::copies), 7);
    EXPECT_EQ(videos[0].i8(video_at::instock), 2);
    EXPECT_DOUBLE_EQ(videos[0].f64(video_at::charge), 2.5);
    EXPECT_EQ(videos[0].u16(video_at::released), packedDate(24, 12, 91));
    EXPECT_EQ(videos[1].text(video_at::title, 20), padded("Brazil", 20));
    EXPECT_DOUBLE_EQ(videos[1].f64(video_at::charge), 1.75);
    EXPECT_EQ(fs::file_size(dir() / "video.dat"), 120u) << "nothing stored for the ESC and the duplicate";
    expectClean(dir());

    // Remove: N and other keys keep the video, y and Y delete it.
    struct Answer {
        const char *title;
        const char *key;
        bool deleted;
    };
    for (Answer a : {Answer{"Alien", "N", false}, Answer{"Alien", "q", false}, Answer{"Alien", "y", true},
                     Answer{"Brazil", "Y", true}}) {
        r.choose("V", "R", "Title");
        r.type(a.title);
        r.keys({"Enter"});
        ASSERT_TRUE(r.waitAt(30, 20, "Are you sure? (Y/N) ")) << r.screenText();
        EXPECT_TRUE(r.waitCursor(50, 20));
        r.type(a.key);
        r.backInMenu("Remove a Video");
        DataDir after(dir());
        bool found = false;
        for (const auto &[key, pos] : after.indexEntries(kVideo)) found |= key == padded(a.title, 20);
        EXPECT_EQ(found, !a.deleted) << a.title << " answered " << a.key;
    }
    expectClean(dir());
    EXPECT_TRUE(DataDir(dir()).chain(kVideo).empty());
    EXPECT_TRUE(r.quit()) << r.screenText();
}

TEST_P(RentalE2E, CustomersAddEditDisplayRemove) {
    Rental r(dir());
    ASSERT_TRUE(r.atTopMenu());
    addCustomer(r, "smith", {"John Smith", "1 High Street", "Oldtown", "OT1 2AB"});
    addCustomer(r, "jones", {"Ann Jones", "2 Low Road"});

    // UP goes back a field; ESC stores what was typed.
    r.choose("C", "E", "Account Name");
    r.type("Jones");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 6, "Ann Jones"));
    r.keys({"Down"});
    r.keys({"Up"});
    r.type("Anne Jones");
    r.keys({"Escape"});
    r.backInMenu("Edit a Customer");

    r.choose("C", "D", "Account Name");
    r.type("JONES");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 20, "Press any key to continue"));
    EXPECT_EQ(r.at(30, 5, 20), padded("jones", 20));
    EXPECT_EQ(r.at(30, 6, 20), padded("Anne Jones", 20));
    EXPECT_EQ(r.at(30, 7, 20), padded("2 Low Road", 20));
    EXPECT_EQ(r.at(10, 7, 7), "Address");
    r.keys({"Enter"});
    r.backInMenu("Display a Customer");

    DataDir d(dir());
    std::vector<Record> cs = d.chain(kCustomer);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].text(customer_at::fullname, 20), padded("John Smith", 20));
    EXPECT_EQ(cs[0].text(customer_at::address1, 20), padded("1 High Street", 20));
    EXPECT_EQ(cs[0].text(customer_at::address2, 20), padded("Oldtown", 20));
    EXPECT_EQ(cs[0].text(customer_at::address3, 20), padded("OT1 2AB", 20));
    EXPECT_EQ(cs[0].i32(customer_at::first), -1);
    EXPECT_EQ(cs[1].text(customer_at::fullname, 20), padded("Anne Jones", 20));
    EXPECT_EQ(cs[1].text(customer_at::address2, 20), padded("", 20));
    expectClean(dir());

    r.choose("C", "R", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 20, "Are you sure? (Y/N) "));
    r.type("y");
    r.backInMenu("Remove a Customer");
    std::vector<Record> left = DataDir(dir()).chain(kCustomer);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text(customer_at::account, 20), padded("jones", 20));
    expectClean(dir());
    EXPECT_TRUE(r.quit()) << r.screenText();
}

// Lists the film titles of one customer in the order of that customer's own links, from first
// through customernext to -1, which need not be the order in the file. An unknown account gives an
// empty list.
std::vector<std::string> filmsOf(const fs::path &dir, const std::string &account) {
    DataDir d(dir);
    std::vector<Record> ts = d.chain(kTransaction);
    std::vector<std::string> films;
    for (const Record &c : d.chain(kCustomer)) {
        if (c.text(customer_at::account, 20) != padded(account, 20)) continue;
        for (int32_t p = c.i32(customer_at::first); p != -1;) {
            auto it = std::find_if(ts.begin(), ts.end(), [&](const Record &t) { return t.pos == p; });
            // A link to a position that is not in the transaction chain ends the walk, so the
            // caller sees a list that is too short.
            if (it == ts.end()) break;
            std::string f = it->text(transaction_at::film, 20);
            // Cuts the padding: "Alien" ends at index 4, so 5 characters are kept. For a blank
            // title find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an empty
            // string.
            films.push_back(f.substr(0, f.find_last_not_of(' ') + 1));
            p = it->i32(transaction_at::customernext);
        }
    }
    return films;
}

TEST_P(RentalE2E, TransactionsOfACustomer) {
    Rental r(dir());
    ASSERT_TRUE(r.atTopMenu());
    addCustomer(r, "smith", {"John Smith"});
    r.keys({"Escape"});  // back to the top menu

    // Browsing an empty chain: message, bell, one key, nothing written.
    int bells = r.bells();
    r.choose("T", "D", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 23, "No records to display")) << r.screenText();
    EXPECT_TRUE(r.waitBells(bells + 1));
    r.keys({"Enter"});
    r.backInMenu("Display Transactions");
    EXPECT_EQ(fs::file_size(dir() / "transaction.dat"), 0u);

    // Entering on an empty chain starts with a blank transaction on row 13.
    r.choose("T", "E", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(0, 11, "Film Title"));
    EXPECT_TRUE(r.waitAt(30, 13, "01.01.80"));
    EXPECT_EQ(r.at(50, 11, 10), "Type (L/R)");
    EXPECT_TRUE(r.waitCursor(0, 13));

    // An invalid date is refused with a bell and the old date comes back.
    r.type("Alien");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitCursor(30, 13));
    bells = r.bells();
    r.type("310293");
    r.keys({"Enter"});
    EXPECT_TRUE(r.waitBells(bells + 1));
    EXPECT_TRUE(r.waitAt(30, 13, "01.01.80"));
    r.type("290292");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitCursor(50, 13));
    r.type("L");
    r.keys({"Enter"});
    // RETURN on the last column appends a blank transaction on the next row.
    EXPECT_TRUE(r.waitAt(30, 14, "01.01.80"));
    EXPECT_TRUE(r.waitCursor(0, 14));
    // Fill up past the 12 rows of the window.
    for (int i = 2; i <= 15; ++i) {
        r.type("Film " + std::to_string(i));
        r.keys({"Enter", "Enter"});
        r.type("R");
        r.keys({"Enter"});
    }
    // 16 records: the window shows the last 12, the new blank one at the bottom.
    EXPECT_TRUE(r.waitAt(0, 23, padded("Film 15", 20)));
    EXPECT_TRUE(r.waitAt(0, 13, padded("Film 5", 20))) << r.screenText();
    EXPECT_TRUE(r.waitCursor(0, 24));
    r.keys({"Home"});
    EXPECT_TRUE(r.waitAt(0, 13, padded("Alien", 20)));
    EXPECT_TRUE(r.waitCursor(0, 13));
    EXPECT_EQ(r.at(30, 13, 8), "29.02.92");
    EXPECT_EQ(r.at(50, 13, 1), "L");
    // Insert before the second row, delete the third.
    r.keys({"Down"});
    ASSERT_TRUE(r.waitCursor(0, 14));
    r.keys({"IC"});
    EXPECT_TRUE(r.waitAt(0, 15, padded("Film 2", 20)));
    r.type("Inserted");
    r.keys({"Down"});
    ASSERT_TRUE(r.waitCursor(0, 15));
    r.keys({"DC"});
    EXPECT_TRUE(r.waitAt(0, 15, padded("Film 3", 20)));
    r.keys({"Escape"});
    r.backInMenu("Enter Transactions");

    std::vector<std::string> expect = {"Alien", "Inserted"};
    for (int i = 3; i <= 15; ++i) expect.push_back("Film " + std::to_string(i));
    expect.push_back("");
    EXPECT_EQ(filmsOf(dir(), "smith"), expect);
    expectClean(dir());

    // Browsing shows the same list and writes nothing.
    auto before = vnl::test::readbytes(dir() / "transaction.dat");
    r.choose("T", "D", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(0, 13, padded("Alien", 20)));
    EXPECT_TRUE(r.waitAt(0, 14, "Inserted"));
    r.keys({"End"});
    EXPECT_TRUE(r.waitAt(0, 23, padded("Film 15", 20)));
    r.keys({"Escape"});
    r.backInMenu("Display Transactions");
    EXPECT_EQ(vnl::test::readbytes(dir() / "transaction.dat"), before);

    // Removing the customer leaves its transactions in transaction.dat, with
    // no parent: a customer created later in the freed record does not find
    // them naming it.
    r.keys({"Escape"});
    ASSERT_TRUE(r.atTopMenu());
    r.choose("C", "R", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitAt(30, 20, "Are you sure? (Y/N) "));
    r.type("Y");
    r.backInMenu("Remove a Customer");
    EXPECT_TRUE(DataDir(dir()).chain(kCustomer).empty());
    std::vector<Record> left = DataDir(dir()).chain(kTransaction);
    EXPECT_EQ(left.size(), expect.size());
    for (const Record &t : left) {
        for (int link :
             {transaction_at::customerptr, transaction_at::customernext, transaction_at::customerprev})
            EXPECT_EQ(t.i32(link), -1) << "transaction at " << t.pos << ", link at " << link;
        std::vector<unsigned char> was(before.begin() + t.pos,
                                       before.begin() + t.pos + kTransaction.recordSize);
        for (int i = transaction_at::customerptr; i < transaction_at::kind; ++i)
            was[static_cast<size_t>(i)] = 0xFF;
        EXPECT_EQ(t.bytes, was) << "transaction at " << t.pos << " changed beyond its links";
    }
    expectClean(dir());
    EXPECT_TRUE(r.quit()) << r.screenText();
}

// DEL on the last row moves the cursor to the row above, whose record no
// longer leads on to the deleted one: PgDn and End stay there.
TEST_P(RentalE2E, DeletingTheLastTransactionLeavesTheRowAboveLast) {
    Rental r(dir());
    ASSERT_TRUE(r.atTopMenu());
    addCustomer(r, "smith", {"John Smith"});
    r.keys({"Escape"});
    r.choose("T", "E", "Account Name");
    r.type("smith");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitCursor(0, 13));
    r.type("Alien");
    r.keys({"Enter", "Enter", "Enter"});
    ASSERT_TRUE(r.waitCursor(0, 14));
    r.keys({"DC"});
    ASSERT_TRUE(r.waitCursor(0, 13));
    for (const char *key : {"NPage", "End"}) {
        SCOPED_TRACE(key);
        r.keys({key});
        ASSERT_TRUE(r.waitCursor(0, 13));
        EXPECT_EQ(r.at(0, 13, 20), padded("Alien", 20));
        EXPECT_EQ(r.at(0, 14, 40), padded("", 40)) << r.screenText();
    }
    r.keys({"Escape"});
    r.backInMenu("Enter Transactions");
    EXPECT_EQ(filmsOf(dir(), "smith"), std::vector<std::string>{"Alien"});
    expectClean(dir());
    EXPECT_TRUE(r.quit()) << r.screenText();
}

TEST_P(RentalE2E, RecordLayoutsReadBackFromTheDataFiles) {
    Rental r(dir());
    ASSERT_TRUE(r.atTopMenu());
    addVideo(r, {"Metropolis", "Silent", "12", "-", "12.34", "100127"});
    r.keys({"Escape"});
    addCustomer(r, "acct", {"Full", "A1", "A2", "A3"});
    r.keys({"Escape"});
    r.choose("T", "E", "Account Name");
    r.type("acct");
    r.keys({"Enter"});
    ASSERT_TRUE(r.waitCursor(0, 13));
    r.type("Film");
    r.keys({"Enter"});
    r.type("311299");
    r.keys({"Enter"});
    r.type("R");
    r.keys({"Escape"});
    r.backInMenu("Enter Transactions");
    ASSERT_TRUE(r.quit()) << r.screenText();

    auto video = vnl::test::readbytes(dir() / "video.dat");
    auto customer = vnl::test::readbytes(dir() / "customer.dat");
    auto transaction = vnl::test::readbytes(dir() / "transaction.dat");
    ASSERT_EQ(video.size(), 60u);
    ASSERT_EQ(customer.size(), 116u);
    ASSERT_EQ(transaction.size(), 44u);
    auto i32 = [](const std::vector<unsigned char> &b, int at) {
        return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    auto str = [](const std::vector<unsigned char> &b, int at, int n) {
        return std::string(b.begin() + at, b.begin() + at + n);
    };
    // video: 0 next, 4 prev, 8 title, 28 released, 30 charge, 38 instock, 39 copies, 40 category
    EXPECT_EQ(i32(video, 0), -1);
    EXPECT_EQ(i32(video, 4), -1);
    EXPECT_EQ(str(video, 8, 20), padded("Metropolis", 20));
    EXPECT_EQ(video[28] | video[29] << 8, packedDate(10, 1, 27));
    double charge;
    std::memcpy(&charge, video.data() + 30, 8);
    EXPECT_DOUBLE_EQ(charge, 12.34);
    EXPECT_EQ(video[38], 0) << "instock left at 0";
    EXPECT_EQ(video[39], 12);
    EXPECT_EQ(str(video, 40, 20), padded("Silent", 20));
    // customer: 8 account, 28 first, 32 last, 36 address3, 56 address2, 76 address1, 96 fullname
    EXPECT_EQ(str(customer, 8, 20), padded("acct", 20));
    EXPECT_EQ(i32(customer, 28), 0);
    EXPECT_EQ(i32(customer, 32), 0);
    EXPECT_EQ(str(customer, 36, 20), padded("A3", 20));
    EXPECT_EQ(str(customer, 56, 20), padded("A2", 20));
    EXPECT_EQ(str(customer, 76, 20), padded("A1", 20));
    EXPECT_EQ(str(customer, 96, 20), padded("Full", 20));
    // transaction: 8 customerptr, 12 next, 16 prev, 20 kind, 21 pad, 22 transdate, 24 film
    EXPECT_EQ(i32(transaction, 8), 0);
    EXPECT_EQ(i32(transaction, 12), -1);
    EXPECT_EQ(i32(transaction, 16), -1);
    EXPECT_EQ(transaction[20], 'R');
    EXPECT_EQ(transaction[22] | transaction[23] << 8, packedDate(31, 12, 99));
    EXPECT_EQ(str(transaction, 24, 20), padded("Film", 20));
    // misc.dat: transaction header at 0 (12), customer at 12 (16), video at 28 (16)
    auto misc = vnl::test::readbytes(dir() / "misc.dat");
    ASSERT_EQ(misc.size(), 44u);
    EXPECT_EQ(i32(misc, 0), -1);  // no free transaction
    EXPECT_EQ(i32(misc, 4), 0);   // first transaction
    EXPECT_EQ(i32(misc, 12 + 4), 0);
    EXPECT_EQ(i32(misc, 28 + 8), 0);
    EXPECT_EQ(i32(misc, 28 + 12), -1);  // no free index page
    expectClean(dir());
}

}  // namespace
