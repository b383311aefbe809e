// The data-file checker used by the end-to-end tests must see the faults it
// is there for; a small set of rental files is built byte by byte and then
// damaged in one place per case.
#include "e2e_datafiles.h"
#include "e2e_rental.h"
#include "files_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace vnl::e2e;

namespace {

using Bytes = std::vector<unsigned char>;

// Stores v low byte first, so 60 becomes 3C 00 00 00 and -1 four FF bytes. The buffer must already
// reach at + 4, as nothing here grows it.
void put32(Bytes &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
}
void putText(Bytes &b, size_t at, const std::string &s, size_t len) {
    std::string p = padded(s, len);
    std::memcpy(b.data() + at, p.data(), len);
}

// One leaf root page holding `keys` (k = 20, m = 19) for the records at `pos`.
Bytes leafPage(const std::vector<std::string> &keys, const std::vector<int32_t> &pos) {
    // Bytes not set below stay 0xFF, so an unset 32-bit link reads as -1. keys and pos run in
    // parallel and are stored as given, unsorted, which lets a case build a page in the wrong
    // order.
    Bytes page(vnl::format::PAGESIZE, 0xFF);
    const int m = vnl::format::pageorder(20);
    for (size_t i = 0; i < keys.size(); ++i) {
        const int slot = static_cast<int>(i);
        vnl::format::setpagerecpos(page.data(), m, slot, pos[i]);
        putText(page, size_t(vnl::format::pagekeyoffset(m, 20, slot)), keys[i], 20);
    }
    vnl::format::setpagecount(page.data(), static_cast<int>(keys.size()));
    return page;
}

// A sound set: two videos of 60 bytes, one customer of 116 and one transaction of 44 that belongs
// to that customer. Record positions are byte offsets, with -1 for none; each record starts with
// its next and previous positions.
struct Files {
    Bytes misc = Bytes(44, 0xFF), video = Bytes(120, 0), videoIdx, customer = Bytes(116, ' '), customerIdx,
          transaction = Bytes(44, ' ');
    Files() {
        // The video header starts at 28, customer at 12 and transaction at 0. Each begins with the
        // free-list head, left at -1 here, then first and last.
        put32(misc, 28 + 4, 0);   // video first
        put32(misc, 28 + 8, 60);  // video last
        put32(video, 0, 60);
        put32(video, 4, -1);
        putText(video, 8, "Alien", 20);
        put32(video, 60, -1);
        put32(video, 64, 0);
        putText(video, 68, "Brazil", 20);
        videoIdx = leafPage({"Alien", "Brazil"}, {0, 60});
        put32(misc, 12 + 4, 0);  // customer first
        put32(misc, 12 + 8, 0);  // customer last
        put32(customer, 0, -1);
        put32(customer, 4, -1);
        putText(customer, 8, "smith", 20);
        // First and last child are both the transaction at position 0, which names this customer
        // in its bytes 8 to 11.
        put32(customer, 28, 0);
        put32(customer, 32, 0);
        customerIdx = leafPage({"smith"}, {0});
        put32(misc, 4, 0);  // transaction first
        put32(misc, 8, 0);  // transaction last
        put32(transaction, 0, -1);
        put32(transaction, 4, -1);
        put32(transaction, 8, 0);
        put32(transaction, 12, -1);
        put32(transaction, 16, -1);
    }
    void save(const fs::path &dir) const {
        auto w = [&](const char *name, const Bytes &b) {
            // The temporary stream closes at the end of the statement, so the bytes are on file
            // before a DataDir reads them.
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char *>(b.data()), b.size());
        };
        w("misc.dat", misc);
        w("video.dat", video);
        w("video.idx", videoIdx);
        w("customer.dat", customer);
        w("customer.idx", customerIdx);
        w("transaction.dat", transaction);
    }
};

// Returns damage only; what lands in notes() does not count as a found fault.
std::vector<std::string> problemsOf(const Files &f) {
    TempDir tmp;
    f.save(tmp.path());
    DataDir d(tmp.path());
    d.check(kVideo);
    d.check(kCustomer);
    d.check(kTransaction);
    d.check(kCustomerTransactions);
    return d.problems();
}

// Without this baseline, a checker that complained about everything would pass the fault cases
// below.
TEST(DataFileChecker, SoundFilesPass) {
    EXPECT_EQ(problemsOf(Files{}), std::vector<std::string>{});
}

TEST(DataFileChecker, EachFaultIsFound) {
    struct Fault {
        const char *name;
        std::function<void(Files &)> damage;
    };
    // Sizes matter in several cases: growing video to 180 adds a third record that no list
    // reaches, and cutting misc.dat to 30 bytes ends it inside the video header at 28. The index
    // key edited is slot 1, at 8 * 19 - 4 + 20 = 168.
    const Fault faults[] = {
        {"wrong prev link", [](Files &f) { put32(f.video, 64, 60); }},
        {"lastrecord not the end of the chain", [](Files &f) { put32(f.misc, 28 + 8, 0); }},
        {"chain loops", [](Files &f) { put32(f.video, 60, 0); }},
        {"live record on the free list", [](Files &f) { put32(f.misc, 28, 60); }},
        {"record neither live nor free", [](Files &f) { f.video.resize(180, 0); }},
        {"index key differs from the record",
         [](Files &f) { putText(f.videoIdx, 8 * 19 - 4 + 20, "Bravo", 20); }},
        {"index keys out of order",
         [](Files &f) {
             // Positions are swapped along with the keys, so each entry still matches its record
             // and only the order is wrong.
             f.videoIdx = leafPage({"Brazil", "Alien"}, {60, 0});
         }},
        {"record missing from the index", [](Files &f) { f.videoIdx = leafPage({"Alien"}, {0}); }},
        {"index page count out of range", [](Files &f) { f.videoIdx[510] = 40; }},
        {"index page not in tree or free list", [](Files &f) { f.videoIdx.resize(1024, 0xFF); }},
        {"child names another parent", [](Files &f) { put32(f.transaction, 8, 116); }},
        {"parent's last child wrong", [](Files &f) { put32(f.customer, 32, -1); }},
        {"misc.dat too short", [](Files &f) { f.misc.resize(30); }},
    };
    for (const Fault &fault : faults) {
        // Fresh files for each case keep one fault from hiding the next.
        Files f;
        fault.damage(f);
        EXPECT_FALSE(problemsOf(f).empty()) << fault.name;
    }
}

TEST(DataFileChecker, KeysCompareIgnoringCaseAsTheIndexDoes) {
    EXPECT_EQ(compareKeys("ALIEN", "alien"), 0);
    // Holds only when folding to lower case: '_' is 0x5F, below 'a' (0x61) but above 'A' (0x41).
    EXPECT_LT(compareKeys("a_b", "aab"), 0) << "underscore sorts before letters";
    EXPECT_LT(compareKeys("Zebra", "zebras"), 0);
    // 0xE9 is 233 against 122 for 'z'; as a signed char it would be -23 and sort first.
    EXPECT_GT(compareKeys("\xe9", "z"), 0) << "bytes compare unsigned";
}

}  // namespace
