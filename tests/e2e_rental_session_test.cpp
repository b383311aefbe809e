// A long session of random operations against a model of what the files
// must hold; then the program is started again and everything is checked.
// On both backends: the database must end as the files do.
#include "e2e_backends.h"
#include "e2e_rental.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

// Values are kept as they were typed: charge stays text until the final check parses it, and year
// has two digits, 0 to 99.
struct VideoModel {
    std::string title, category, charge;
    int copies = 0, instock = 0;
    int day = 1, month = 1, year = 80;
};

struct CustomerModel {
    std::string account, fullname, address1;
};

// Makes the key of both model maps, so lookups ignore case as the program does. The cast matters
// because std::tolower is undefined for a negative char.
std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Pads to two digits, so 7 gives "07". The value must not be negative, and one of 100 or more
// would keep all its digits.
std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Types each operation into the program and makes the same change in its own maps, which the test
// later compares with the data. A failed ASSERT returns only from the helper it stands in, so the
// caller of step() has to look for fatal failures between steps.
class Session {
  public:
    Session(Rental &r, unsigned seed) : r_(r), rng_(seed) {}

    void step() {
        int op = pick(100);
        // The bounds are cumulative: 30 in 100 add a video, the next 15 edit one, and so on. The
        // empty() tests guarantee a record to pick in the later branches: a draw of 95 with videos
        // but no customers adds a customer.
        if (op < 30 || videos_.empty())
            addVideo();
        else if (op < 45)
            editVideo();
        else if (op < 55)
            removeVideo();
        else if (op < 75 || customers_.empty())
            addCustomer();
        else if (op < 85)
            editCustomer();
        else if (op < 92)
            removeCustomer();
        else
            duplicateVideo();
    }

    bool inSubmenu() const { return inSubmenu_; }
    const std::map<std::string, VideoModel> &videos() const { return videos_; }
    const std::map<std::string, CustomerModel> &customers() const { return customers_; }

  private:
    // Both bounds are inclusive, so the result is 0 to n - 1 and n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string word() {
        static const char *words[] = {"Drama",   "Comedy", "Horror",  "SciFi",
                                      "Western", "Noir",   "Musical", "War"};
        // The 8 is the number of entries in words and has to change with the list.
        return words[pick(8)];
    }
    // Titles and accounts are typed in a random case: keys ignore case.
    std::string randomCase(const std::string &s) {
        std::string o = s;
        for (char &c : o) c = pick(2) ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        return o;
    }
    // The map must not be empty. The result refers to the key inside the map and dies with its
    // entry, which is why the removals take a copy.
    template <class M>
    const std::string &anyKey(const M &m) {
        auto it = m.begin();
        std::advance(it, pick(int(m.size())));
        return it->first;
    }
    // Goes to a menu item from wherever the menu is, and waits for its prompt.
    void open(const char *top, const char *item, const char *prompt) {
        // Each operation ends in a submenu, not in the top menu, so one ESC is needed before the
        // next choice.
        if (inSubmenu_) {
            r_.keys({"Escape"});
            ASSERT_TRUE(r_.atTopMenu());
            // The submenu box is gone once its last item is no longer shown.
            ASSERT_TRUE(r_.waitFor("Transactions"));
        }
        r_.choose(top, item, prompt);
        inSubmenu_ = true;
    }

    void addVideo() {
        VideoModel v;
        // The serial number is shared with the customers and never reused, so a new title cannot
        // collide with an earlier one, even a removed one.
        v.title = "Film " + std::to_string(++serial_);
        v.category = word();
        v.copies = pick(100);
        v.instock = pick(100);
        v.charge = std::to_string(pick(100)) + "." + two(pick(100));
        // Days stop at 28 so that the date is valid in every month.
        v.day = 1 + pick(28), v.month = 1 + pick(12), v.year = pick(100);
        open("V", "A", "Title");
        r_.type(v.title);
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitAt(10, 6, "Category"));
        // The order is that of the form's fields. The date goes in as six digits: day 5, month 3,
        // year 80 is typed "050380".
        for (const std::string &f : {v.category, std::to_string(v.copies), std::to_string(v.instock),
                                     v.charge, two(v.day) + two(v.month) + two(v.year)}) {
            r_.type(f);
            r_.keys({"Enter"});
        }
        r_.backInMenu("Add a Video");
        videos_[lower(v.title)] = v;
    }

    void editVideo() {
        // The reference points into the map, so the assignments below update the model itself.
        VideoModel &v = videos_[anyKey(videos_)];
        open("V", "E", "Title");
        r_.type(randomCase(v.title));
        r_.keys({"Enter"});
        // The title was typed in a random case, but the form must show it as it was first stored.
        ASSERT_TRUE(r_.waitAt(30, 5, v.title));
        v.category = word();
        v.copies = pick(100);
        r_.type(v.category);
        r_.keys({"Enter"});
        r_.type(std::to_string(v.copies));
        // ESC stores the fields typed so far. The others keep their old values in the model, so
        // the final check also proves the edit left them alone.
        r_.keys({"Escape"});
        r_.backInMenu("Edit a Video");
    }

    void removeVideo() {
        std::string key = anyKey(videos_);
        // About one removal in three is answered "n", and the model then keeps the video.
        bool yes = pick(3) != 0;
        open("V", "R", "Title");
        r_.type(randomCase(videos_[key].title));
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitAt(30, 20, "Are you sure? (Y/N) "));
        r_.type(yes ? (pick(2) ? "y" : "Y") : "n");
        r_.backInMenu("Remove a Video");
        if (yes) videos_.erase(key);
    }

    void duplicateVideo() {
        // Counted before the title is typed, so that the refusal's bell is the one waited for. The
        // model stays unchanged.
        int bells = r_.bells();
        open("V", "A", "Title");
        r_.type(randomCase(videos_[anyKey(videos_)].title));
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitBells(bells + 1));
        r_.keys({"Escape"});
        r_.backInMenu("Add a Video");
    }

    void addCustomer() {
        // Braced initializers run left to right, so the name sees the serial just incremented:
        // "acct7" goes with "Name 7".
        CustomerModel c{"acct" + std::to_string(++serial_), "Name " + std::to_string(serial_),
                        word() + " Street"};
        open("C", "A", "Account Name");
        r_.type(c.account);
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitAt(10, 6, "Full Name"));
        r_.type(c.fullname);
        r_.keys({"Enter"});
        r_.type(c.address1);
        r_.keys({"Escape"});
        r_.backInMenu("Add a Customer");
        customers_[lower(c.account)] = c;
    }

    void editCustomer() {
        CustomerModel &c = customers_[anyKey(customers_)];
        open("C", "E", "Account Name");
        r_.type(randomCase(c.account));
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitAt(30, 5, c.account));
        // A fresh serial makes the new name differ from the old one, so a lost edit cannot go
        // unnoticed.
        c.fullname = "Renamed " + std::to_string(++serial_);
        r_.type(c.fullname);
        r_.keys({"Escape"});
        r_.backInMenu("Edit a Customer");
    }

    void removeCustomer() {
        std::string key = anyKey(customers_);
        open("C", "R", "Account Name");
        r_.type(customers_[key].account);
        r_.keys({"Enter"});
        ASSERT_TRUE(r_.waitAt(30, 20, "Are you sure? (Y/N) "));
        r_.type("Y");
        r_.backInMenu("Remove a Customer");
        customers_.erase(key);
    }

    Rental &r_;
    std::mt19937 rng_;
    int serial_ = 0;
    bool inSubmenu_ = false;
    std::map<std::string, VideoModel> videos_;
    std::map<std::string, CustomerModel> customers_;
};

// An all-blank string gives an empty one: npos + 1 wraps to 0.
std::string trimmed(const std::string &s) {
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class RentalSession : public RentalOnBackends {};
VNL_ON_BOTH_BACKENDS(RentalSession);

TEST_P(RentalSession, HundredsOfOperationsSurviveARestart) {
    TempDir tmp;
    std::map<std::string, VideoModel> videos;
    std::map<std::string, CustomerModel> customers;
    {
        Rental r(tmp.path());
        ASSERT_TRUE(r.atTopMenu());
        // The fixed seed makes a failing session repeatable with the same standard library.
        Session s(r, 20261214);
        for (int i = 0; i < 250 && !HasFatalFailure(); ++i) s.step();
        ASSERT_FALSE(HasFatalFailure()) << r.screenText();
        r.keys({"Escape"});
        ASSERT_TRUE(r.atTopMenu());
        ASSERT_TRUE(r.quit()) << r.screenText();
        // Copied because the session ends with this block, as does the program, before its data is
        // read.
        videos = s.videos();
        customers = s.customers();
    }
    // Keeps the comparisons below from passing on next to nothing.
    ASSERT_GT(videos.size(), 10u);
    ASSERT_GT(customers.size(), 10u);

    DataDir d(tmp.path());
    d.check(kVideo);
    d.check(kCustomer);
    d.check(kTransaction);
    d.check(kCustomerTransactions);
    EXPECT_TRUE(d.problems().empty()) << d.report();
    std::vector<Record> vs = d.chain(kVideo);
    // The loop walks only the stored records, so a record missing from the chain shows up here
    // alone.
    EXPECT_EQ(vs.size(), videos.size());
    for (const Record &v : vs) {
        // The stored field is padded to 20 characters: "Film 12" and 13 blanks become the key
        // "film 12".
        auto it = videos.find(lower(trimmed(v.text(video_at::title, 20))));
        ASSERT_NE(it, videos.end()) << v.text(video_at::title, 20);
        const VideoModel &m = it->second;
        EXPECT_EQ(v.text(video_at::category, 20), padded(m.category, 20)) << m.title;
        EXPECT_EQ(v.i8(video_at::copies), m.copies) << m.title;
        EXPECT_EQ(v.i8(video_at::instock), m.instock) << m.title;
        EXPECT_DOUBLE_EQ(v.f64(video_at::charge), std::atof(m.charge.c_str())) << m.title;
        EXPECT_EQ(v.u16(video_at::released), packedDate(m.day, m.month, m.year)) << m.title;
    }
    std::vector<Record> cs = d.chain(kCustomer);
    EXPECT_EQ(cs.size(), customers.size());
    for (const Record &c : cs) {
        auto it = customers.find(lower(trimmed(c.text(customer_at::account, 20))));
        ASSERT_NE(it, customers.end()) << c.text(customer_at::account, 20);
        EXPECT_EQ(c.text(customer_at::fullname, 20), padded(it->second.fullname, 20));
        EXPECT_EQ(c.text(customer_at::address1, 20), padded(it->second.address1, 20));
    }

    // Started again, the program shows the records as they were left.
    Rental again(tmp.path());
    ASSERT_TRUE(again.atTopMenu());
    // The last key in text order, not the newest video: "film 99" sorts after "film 100".
    const VideoModel &v = videos.rbegin()->second;
    again.choose("V", "D", "Title");
    again.type(v.title);
    again.keys({"Enter"});
    ASSERT_TRUE(again.waitAt(30, 20, "Press any key to continue")) << again.screenText();
    EXPECT_EQ(again.at(30, 6, 20), padded(v.category, 20));
    // atoi skips the leading blank of a one-digit number.
    EXPECT_EQ(std::atoi(again.at(30, 7, 2).c_str()), v.copies);
    EXPECT_EQ(again.at(30, 10, 8), two(v.day) + "." + two(v.month) + "." + two(v.year));
    again.keys({"Enter"});
    again.backInMenu("Display a Video");
    const CustomerModel &c = customers.begin()->second;
    again.keys({"Escape"});
    ASSERT_TRUE(again.atTopMenu());
    again.choose("C", "D", "Account Name");
    again.type(c.account);
    again.keys({"Enter"});
    ASSERT_TRUE(again.waitAt(30, 6, c.fullname)) << again.screenText();
    again.keys({"Enter"});
    again.backInMenu("Display a Customer");
    again.keys({"Escape"});
    ASSERT_TRUE(again.atTopMenu());
    EXPECT_TRUE(again.quit()) << again.screenText();
}

}  // namespace
