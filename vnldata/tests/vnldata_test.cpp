// vnldata on data directories of the rental layout: export and import,
// check and repair of damaged directories, migrate to changed descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "files_format.h"
#include "vnldata_fixture.h"

namespace vnl::datatest {
namespace {

// Rental record sizes and misc.dat header offsets.
constexpr int kVideoSize = 60, kCustomerSize = 116, kTransactionSize = 44;
// The tests below write into these blocks directly: the head of a file's free list lies at +0 and
// lastrecord at +8, so video's lastrecord is at 28 + 8 = 36.
constexpr int kTransactionMisc = 0, kCustomerMisc = 12, kVideoMisc = 28;

// GoogleTest builds a new fixture for each TEST_F, so a directory name such as "data" or "out-1"
// can recur in several tests without one seeing another's files.
class VnlData : public ::testing::Test {
  protected:
    void SetUp() override { vnl_ = RENTAL_VNL; }

    // Imports rows into tmp/<name> and returns the directory.
    fs::path populate(const Export &rows, const std::string &name = "data") {
        // The rows go to tmp/<name>-in, apart from the data directory, which import has to create
        // itself.
        const fs::path from = tmp_.path() / (name + "-in");
        writeCsv(from, rows);
        const fs::path dir = tmp_.path() / name;
        CommandResult r = vnldata({"import", vnl_, dir.string(), "--from", from.string()});
        // EXPECT and not ASSERT: ASSERT ends in a bare return, which a function with a result
        // cannot use. After a failed import the caller therefore goes on with the directory as it
        // is, and later failures may only be a consequence of this one.
        EXPECT_EQ(r.status, 0) << r.out;
        return dir;
    }

    // Exports through the tool and reads the CSV back, so what tests compare is what a user would
    // see and not the raw bytes. An empty vnl stands for the rental description.
    Export exported(const fs::path &dir, const std::string &vnl = {}) {
        // The counter gives each call its own directory (out-1, out-2, ...), so files of an
        // earlier export cannot be read in place of a missing new one.
        const fs::path out = tmp_.path() / ("out-" + std::to_string(++exports_));
        CommandResult r = vnldata({"export", vnl.empty() ? vnl_ : vnl, dir.string(), "-o", out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return readCsv(out);
    }

    TempDir tmp_;
    std::string vnl_;
    int exports_ = 0;
};

TEST_F(VnlData, ExportThenImportKeepsEveryRecordKeyAndLink) {
    const Export rows = rentalRows(7, 1500, 500, 1500);
    const fs::path a = populate(rows, "a");
    EXPECT_EQ(vnldata({"check", vnl_, a.string()}).status, 0);
    // The export shows what was imported, value for value.
    EXPECT_EQ(exported(a), rows);

    // Export, import into a fresh directory, export again: same records, keys and parents.
    for (const char *format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        // Both names carry the format, so the JSON round does not import over the directory that
        // the CSV round built.
        const fs::path out = tmp_.path() / (std::string("x-") + format),
                       b = tmp_.path() / (std::string("b-") + format);
        ASSERT_EQ(vnldata({"export", vnl_, a.string(), "--format", format, "-o", out.string()}).status, 0);
        CommandResult imp = vnldata({"import", vnl_, b.string(), "--from", out.string(), "--format", format});
        ASSERT_EQ(imp.status, 0) << imp.out;
        CommandResult chk = vnldata({"check", vnl_, b.string()});
        EXPECT_EQ(chk.status, 0) << chk.out;
        // The comparison goes through CSV in both rounds: a fault in the JSON export or the JSON
        // import shows up as a difference from the original rows.
        EXPECT_EQ(exported(b), rows);
    }
}

TEST_F(VnlData, CsvIsQuotedUtf8WithAHeader) {
    Export rows;
    rows["video"] = {{"Café, \"Noir\"", "Drama", "3", "-2", "2.50", "12.05.79"}};
    // The customer is not exported below but must exist: import refuses a transaction whose
    // @customer names no record.
    rows["customer"] = {{"smith", "Zoë Straße", "", "", ""}};
    rows["transaction"] = {{"Café, \"Noir\"", "01.03.90", "R", "smith"}};
    const fs::path dir = populate(rows);
    const fs::path out = tmp_.path() / "csv";
    ASSERT_EQ(vnldata({"export", vnl_, dir.string(), "-o", out.string(), "video", "transaction"}).status, 0);
    // Bytes are compared and not parsed cells, because the quoting itself is under test: text and
    // dates are quoted, numbers are bare, a quote inside a text is doubled and each line ends in
    // \r\n.
    EXPECT_EQ(readfile(out / "video.csv"),
              "title,category,copies,instock,charge,released\r\n"
              "\"Café, \"\"Noir\"\"\",\"Drama\",3,-2,2.50,\"12.05.79\"\r\n");
    EXPECT_EQ(readfile(out / "transaction.csv"),
              "film,transdate,kind,@customer\r\n\"Café, \"\"Noir\"\"\",\"01.03.90\",\"R\",\"smith\"\r\n");
    EXPECT_FALSE(fs::exists(out / "customer.csv")) << "only the files named are exported";
}

// A full disk stops vnldata in its own words: the program's sentence about
// the changes since the last key means nothing to a tool. The import runs
// in its own mount namespace on a memory file system too small for it.
// The tools complete a journal as a program's start does, with the same
// distrust: a journal that is a link to a file outside, or a FIFO, stops
// repair with the journal named, and nothing is written anywhere.
TEST_F(VnlData, RepairRefusesAJournalThatIsNotARegularFile) {
    const fs::path dir = populate(rentalRows(2, 10, 5, 10));
    const fs::path outside = tmp_.path() / "outside";
    // The lambdas only describe the journal; they run one at a time in the loop, after the
    // previous one has been removed. The link case points at a file that exists, so following it
    // would succeed and show in that file's bytes.
    const struct {
        const char *what;
        std::function<void()> make;
        const char *named;
    } cases[] = {
        {"a link to a file outside", [&] { fs::create_symlink(outside, dir / "misc.jnl"); },
         "misc.jnl is a symbolic link"},
        {"a FIFO", [&] { mkfifo((dir / "misc.jnl").c_str(), 0666); }, "misc.jnl is not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(outside, std::string(64, 'o'));
        // Both makers need the name to be free: create_symlink throws on an existing one, and
        // mkfifo fails with a result that is not looked at here. Removing a symbolic link takes
        // the link away and leaves its target.
        fs::remove(dir / "misc.jnl");
        c.make();
        const auto before = snapshot(dir);
        // Repair puts its backup beside the data directory, so the entries of the parent are
        // counted too; a snapshot of dir alone would not show a backup made before the refusal.
        const auto entries = std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator());
        CommandResult r = vnldata({"repair", vnl_, dir.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
        EXPECT_EQ(readfile(outside), std::string(64, 'o'));
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), entries)
            << "a backup or another file was made beside the directory";
    }
}

TEST_F(VnlData, AFullDiskIsReportedInTheToolsOwnWords) {
    // Being root is not enough where a container forbids new namespaces, so a harmless unshare is
    // tried first and the test is skipped when it fails.
    if (geteuid() != 0 || runCommand({"unshare", "-m", "true"}, "").status != 0)
        GTEST_SKIP() << "needs root and unshare for a small file system";
    const fs::path from = tmp_.path() / "in", dir = tmp_.path() / "small";
    // 2000 videos of 60 bytes make 120000 bytes for video.dat alone, well over the 64k of the file
    // system, so the import must run out of space.
    writeCsv(from, rentalRows(5, 2000, 500, 2000));
    fs::create_directory(dir);
    // The word after the script becomes $0, so dir is $1, the tool $2, the description $3 and the
    // rows $4. With && a failed mount ends the shell before import could write to the real disk.
    // The mount belongs to the new namespace and goes away with the process, so the test has
    // nothing to unmount.
    CommandResult r =
        runCommand({"unshare", "-m", "sh", "-c",
                    "mount -t tmpfs -o size=64k tmpfs \"$1\" && exec \"$2\" import \"$3\" \"$1\" "
                    "--from \"$4\"",
                    "sh", dir.string(), VNLDATA_EXE, vnl_, from.string()},
                   "");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The disk is full: vnldata could not finish"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("since the last key"), std::string::npos) << r.out;
}

TEST_F(VnlData, ImportRefusesBadLinesNamingThem) {
    struct Case {
        const char *what;
        std::string file, csv, message;
    } cases[] = {
        {"a key twice (case folded as the index compares)", "customer.csv",
         "account,fullname\r\n\"ab\",\"x\"\r\n\"cd\",\"y\"\r\n\"AB\",\"z\"\r\n",
         "customer.csv line 4: key 'AB' already on line 2"},
        {"a text too long", "video.csv", "title\r\n\"" + std::string(21, 'x') + "\"\r\n",
         "video.csv line 2: "},
        {"no date", "video.csv", "title,released\r\n\"a\",\"31.02.90\"\r\n",
         "video.csv line 2: '31.02.90' is no date"},
        {"a number too wide for its byte", "video.csv", "title,copies\r\n\"a\",300\r\n",
         "video.csv line 2: 300 does not fit copies"},
        {"a parent that is not there", "transaction.csv", "film,@customer\r\n\"a\",\"nobody\"\r\n",
         "transaction line 2: customer 'nobody' is not there"},
        {"an unknown column", "video.csv", "title,colour\r\n\"a\",\"red\"\r\n",
         "column 'colour' is no field of video"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path from = tmp_.path() / "bad", dir = tmp_.path() / "baddir";
        // Both directories are emptied for each case: a CSV left from the case before would be
        // imported along with the new one and could be refused first, and a left misc.dat would
        // fail the last check.
        fs::remove_all(from);
        fs::remove_all(dir);
        fs::create_directories(from);
        writeFile(from / c.file, c.csv);
        CommandResult r = vnldata({"import", vnl_, dir.string(), "--from", from.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "misc.dat")) << "nothing is built from a refused export";
    }
}

// A row whose one cell is an empty text ("") is a record; only a line with
// nothing on it is skipped. Rows of an unindexed parent are named by their
// number, so a dropped row would also move every later child to the wrong
// parent.
TEST_F(VnlData, ARowOfOneEmptyTextIsARecordAndABlankLineIsNone) {
    const fs::path vnl = tmp_.path() / "notes.vnl";
    // note has no index, so a tag can name its parent only by number, as in "#2".
    writeFile(vnl,
              "files\nnote { str 20 text }\ntag { str 5 word } on { note }\n"
              "procedures\np \"Notes!Add\" { }\n");
    const fs::path from = tmp_.path() / "in", dir = tmp_.path() / "notes";
    fs::create_directories(from);
    // Blank lines stand after the header and between records. The records are "a" as #1, the empty
    // text as #2 and "c" as #3. If the empty text were skipped, "c" would become #2 and tag y
    // would hang under it.
    writeFile(from / "note.csv", "text\r\n\r\n\"a\"\r\n\"\"\r\n\r\n\"c\"\r\n");
    // The last row ends in a bare \r at the end of the file; it must still count as a complete
    // row, and the export writes it back with \r\n.
    writeFile(from / "tag.csv", "word,@note\r\n\"x\",\"#3\"\r\n\"y\",\"#2\"\r");
    CommandResult r = vnldata({"import", vnl.string(), dir.string(), "--from", from.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const fs::path out = tmp_.path() / "out";
    ASSERT_EQ(vnldata({"export", vnl.string(), dir.string(), "-o", out.string()}).status, 0);
    EXPECT_EQ(readfile(out / "note.csv"), "text\r\n\"a\"\r\n\"\"\r\n\"c\"\r\n");
    EXPECT_EQ(readfile(out / "tag.csv"), "word,@note\r\n\"x\",\"#3\"\r\n\"y\",\"#2\"\r\n");
}

// A table under a parent file, or a file under a table, carries the link's
// fields, but no statement chains a table's records: a parent named for
// such a link is refused, not dropped.
TEST_F(VnlData, AParentNamedAcrossATableIsRefused) {
    const fs::path vnl = tmp_.path() / "slots.vnl";
    // slot is both a table of two records and a child of note, and item is a child of slot, so one
    // description gives a link into a table and a link out of one.
    writeFile(vnl,
              "files\nnote { str 20 text }\nslot { int 2 n } on { note } table 2\n"
              "item { int 2 m } on { slot }\nprocedures\np \"Notes!Add\" { }\n");
    // An empty message marks the case that must succeed: searching for an empty string finds it in
    // any output, and the status and the presence of misc.dat are derived from it as well.
    struct Case {
        const char *what;
        std::string slots, items, message;
    } cases[] = {
        {"a table row under a parent", "n,@note\r\n1,\"\"\r\n2,\"#1\"\r\n", "m,@slot\r\n",
         "slot line 3: note '#1': no record of table slot is chained, the cell must be empty"},
        {"a record under a table row", "n,@note\r\n1,\"\"\r\n2,\"\"\r\n", "m,@slot\r\n4,\"#2\"\r\n",
         "item line 2: slot '#2': no record of table slot chains others, the cell must be empty"},
        {"empty cells", "n,@note\r\n1,\"\"\r\n2,\"\"\r\n", "m,@slot\r\n4,\"\"\r\n", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both names get the same number, as n is raised only after the second one has used it:
        // in0 with dir0, then in1 with dir1.
        const fs::path from = tmp_.path() / ("in" + std::to_string(n)),
                       dir = tmp_.path() / ("dir" + std::to_string(n++));
        fs::create_directories(from);
        writeFile(from / "note.csv", "text\r\n\"a\"\r\n");
        writeFile(from / "slot.csv", c.slots);
        writeFile(from / "item.csv", c.items);
        CommandResult r = vnldata({"import", vnl.string(), dir.string(), "--from", from.string()});
        EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(fs::exists(dir / "misc.dat"), c.message.empty());
    }
}

// One kind of damage: what is changed in the files of a populated directory
// and the line that check must print for it ("<file> at <position>").
struct Damage {
    const char *what;
    // Works on an in-memory copy of the directory, from file name to bytes; the test writes the
    // whole map back afterwards.
    std::function<void(std::map<std::string, std::string> &)> apply;
    // Matched as a part of the output, so a text that ends in "at " leaves the position open.
    std::string where;
};

// Overwrites four bytes in the machine's byte order and does not grow the string: at + 4 must not
// exceed its size, so a new record has to be appended before it is patched. memcpy allows an
// offset that is not aligned.
void set32(std::string &b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST_F(VnlData, CheckFindsEachDamageAndRepairMendsIt) {
    const Export rows = rentalRows(11, 300, 60, 200);
    std::set<std::string> titles, accounts;
    for (const auto &r : rows.at("video")) titles.insert(r[0]);
    for (const auto &r : rows.at("customer")) accounts.insert(r[0]);
    // Positions in the files are byte offsets, record number times record size with records
    // counted from 0: video 5 starts at 5 * 60 = 300.
    const int V = kVideoSize, C = kCustomerSize, T = kTransactionSize;
    // A record starts with its next link at +0 and its prev at +4; a transaction adds its parent
    // at +8 and the next child of that parent at +12. Off the grid means no multiple of the record
    // size: 5 * 60 + 3 = 303. The cycle sends customer 30 (3480) back to customer 10 (1160), and
    // the short lastrecord names 6000 while the records run up to 18000.
    const Damage damages[] = {
        {"a chain link off the record grid", [&](auto &f) { set32(f["video.dat"], 5 * V, 5 * V + 3); },
         "video.dat at " + std::to_string(5 * V)},
        {"a wrong prev", [&](auto &f) { set32(f["video.dat"], 7 * V + 4, 2 * V); },
         "video.dat at " + std::to_string(7 * V)},
        {"a cycle in the chain", [&](auto &f) { set32(f["customer.dat"], 30 * C, 10 * C); },
         "customer.dat at " + std::to_string(30 * C)},
        {"lastrecord short of the end", [&](auto &f) { set32(f["misc.dat"], kVideoMisc + 8, 100 * V); },
         "misc.dat at " + std::to_string(kVideoMisc + 8)},
        {"a free list that loops",
         [&](auto &f) {
             // Taken before the append, when the size is still the offset the new record will get.
             // The head in misc.dat and the record's own link both name this offset, so a walk
             // that does not remember where it has been would never end.
             const auto end = static_cast<int32_t>(f["transaction.dat"].size());
             f["transaction.dat"].append(T, '\xFF');
             set32(f["transaction.dat"], static_cast<size_t>(end), end);
             set32(f["misc.dat"], kTransactionMisc, end);
         },
         "transaction.dat at "},
        {"an index root with a bad key count", [&](auto &f) { f["video.idx"][510] = 120; }, "video.idx at 0"},
        {"an index entry naming another record",
         [&](auto &f) {
             // Record positions in the root page start 4 * m bytes in, four bytes each, so the
             // first entry is at 4 * m and the second at 4 * m + 4. The wrong position is still
             // that of a real record: a range check would accept it, and only comparing the key
             // with the record it names reveals the damage.
             const int m = vnl::format::pageorder(20);
             // The root's first entry takes the record of its second.
             int32_t second;
             std::memcpy(&second, f["customer.idx"].data() + 4 * m + 4, 4);
             set32(f["customer.idx"], 4 * m, second);
         },
         "customer.idx at 0"},
        {"a child chain with a wrong next",
         [&](auto &f) { set32(f["transaction.dat"], 0 * T + 12, 150 * T); }, "transaction.dat at "},
        {"a parent's last child wrong",
         [&](auto &f) {
             // Which customers have transactions depends on the generated rows, so all 60 are
             // changed, and for the same reason the expected line gives no position.
             for (int i = 0; i < 60; ++i) set32(f["customer.dat"], static_cast<size_t>(i * C + 32), -1);
         },
         "customer.dat at "},
        {"a partial record at the end", [&](auto &f) { f["video.dat"].append(7, 'x'); },
         "video.dat at " + std::to_string(300 * V)},
        {"a child naming a parent whose chain lacks it",
         [&](auto &f) { set32(f["transaction.dat"], 8, 59 * C); }, "transaction.dat at 0"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        const fs::path dir = tmp_.path() / "damaged";
        fs::remove_all(dir);
        fs::copy(populate(rows, "clean"), dir);
        // The next round calls populate with the same name and needs to find no directory there.
        fs::remove_all(tmp_.path() / "clean");
        auto files = snapshot(dir);
        d.apply(files);
        for (const auto &[name, bytes] : files) writeFile(dir / name, bytes);
        // Read back from the disk after the damage is written: it serves first to show that check
        // changes nothing and later as the expected content of the backup.
        const auto before = snapshot(dir);

        CommandResult found = vnldata({"check", vnl_, dir.string()});
        // Check tells three results apart: 0 for a legal directory, even with suspicious records,
        // 1 for damage, and 2 where it refuses the directory, as with a pending journal or a
        // description that does not fit.
        EXPECT_EQ(found.status, 1) << found.out;
        EXPECT_NE(found.out.find(d.where), std::string::npos) << found.out;
        EXPECT_EQ(snapshot(dir), before) << "check changes nothing";

        CommandResult mended = vnldata({"repair", vnl_, dir.string()});
        EXPECT_EQ(mended.status, 0) << mended.out;
        CommandResult again = vnldata({"check", vnl_, dir.string()});
        EXPECT_EQ(again.status, 0) << again.out;
        // The colon and space before the 0 keep a count such as "10 damaged" from matching.
        EXPECT_NE(again.out.find(": 0 damaged"), std::string::npos) << again.out;
        // Every record is still there under its key.
        const Export now = exported(dir);
        // Compared as sets of keys, so the order of the records after a repair does not matter.
        std::set<std::string> t, a;
        for (const auto &r : now.at("video")) t.insert(r[0]);
        for (const auto &r : now.at("customer")) a.insert(r[0]);
        EXPECT_EQ(t, titles);
        EXPECT_EQ(a, accounts);
        // Transactions are only counted, and more are accepted than were imported: what must not
        // happen is that a repair loses one.
        EXPECT_GE(now.at("transaction").size(), rows.at("transaction").size());
        // The backup holds the damaged files as they were.
        bool backedup = false;
        for (const auto &e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename().string().rfind("damaged.backup-", 0) == 0) {
                EXPECT_EQ(snapshot(e.path()), before);
                backedup = true;
                // Removed so that the next round meets its own backup alone; an older one holds
                // another damage and would fail the comparison with before.
                fs::remove_all(e.path());
            }
        EXPECT_TRUE(backedup);
    }
}

TEST_F(VnlData, ChildrenOfAVanishedParentAreSuspiciousAndDroppedOnlyWhenAsked) {
    // A directory whose first customer was removed while its transactions
    // stayed: they still name its slot, now on the free list.
    Export rows = rentalRows(3, 10, 5, 30);
    const std::string gone = rows["customer"][0][0];
    // The customer is taken out before the import and its slot is made by hand afterwards, which
    // gives exact control over what the slot and the free list hold.
    rows["customer"].erase(rows["customer"].begin());
    std::vector<int32_t> orphans;
    for (size_t i = 0; i < rows["transaction"].size(); ++i)
        if (rows["transaction"][i][3] == gone) {
            // Import would refuse a parent that is not there, so these rows go in without one and
            // get their parent field patched below.
            rows["transaction"][i][3] = "";
            // Import stores rows in their order, so row i is record i: row 2 lies at 2 * 44 = 88.
            orphans.push_back(static_cast<int32_t>(i) * kTransactionSize);
        }
    // Makes sure that the generated rows gave the first customer several transactions; without
    // any, the checks below would pass and prove nothing.
    ASSERT_GT(orphans.size(), 1u);
    const fs::path dir = populate(rows);
    auto files = snapshot(dir);
    // The new slot starts at the old end of the file: four customers are left, so at 4 * 116 =
    // 464. Filled with FF bytes its link reads -1, which ends the free list after this one slot.
    const auto slot = static_cast<int32_t>(files["customer.dat"].size());
    files["customer.dat"].append(kCustomerSize, '\xFF');
    set32(files["misc.dat"], kCustomerMisc, slot);
    // Only the parent field at +8 changes. The orphans stay outside every child chain, as import
    // left them.
    for (int32_t t : orphans) set32(files["transaction.dat"], static_cast<size_t>(t) + 8, slot);
    for (const auto &[n, b] : files) writeFile(dir / n, b);

    CommandResult found = vnldata({"check", vnl_, dir.string()});
    EXPECT_EQ(found.status, 0) << "legal, only suspicious:\n" << found.out;
    // The colon after the position keeps 44 from matching 440.
    for (int32_t t : orphans)
        EXPECT_NE(found.out.find("transaction.dat at " + std::to_string(t) + ":"), std::string::npos)
            << found.out;
    EXPECT_NE(found.out.find(std::to_string(orphans.size()) + " suspicious"), std::string::npos) << found.out;

    // Copied before the first repair, so that both ways of repairing start from the same orphans.
    const fs::path copy = tmp_.path() / "copy";
    fs::copy(dir, copy);
    CommandResult kept = vnldata({"repair", vnl_, dir.string()});
    EXPECT_EQ(kept.status, 0) << kept.out;
    EXPECT_NE(kept.out.find("child of a vanished parent: kept without a parent"), std::string::npos)
        << kept.out;
    EXPECT_EQ(exported(dir).at("transaction").size(), rows["transaction"].size());

    CommandResult dropped = vnldata({"repair", vnl_, copy.string(), "--drop-orphans"});
    EXPECT_EQ(dropped.status, 0) << dropped.out;
    EXPECT_NE(dropped.out.find("child of a vanished parent: removed"), std::string::npos) << dropped.out;
    EXPECT_EQ(exported(copy).at("transaction").size(), rows["transaction"].size() - orphans.size());
    CommandResult clean = vnldata({"check", vnl_, copy.string()});
    EXPECT_NE(clean.out.find("0 damaged, 0 suspicious"), std::string::npos) << clean.out;
}

// A changed description and what migrate must make of every record.
struct Change {
    const char *what;
    // Only the first place where from occurs is replaced, so it must be long enough to hit the
    // intended field.
    std::string from, to;  // text replaced in the description
    std::vector<std::string> options;
    int status;        // 0 migrated, 1 refused
    // Left empty where no particular line is expected, which matches any output.
    std::string said;  // a line migrate prints
};

TEST_F(VnlData, MigrateCarriesEveryRecordFieldByField) {
    const Export rows = rentalRows(5, 200, 40, 150);
    const std::string rental = readfile(vnl_);
    // Narrowing is refused unless --truncate allows the loss. A one-digit number is then held at
    // its largest value, so 12 copies become 9, and a text keeps its first characters, so a
    // fullname cut to 4 becomes "Name".
    const Change changes[] = {
        {"a field added",
         "int 2 instock",
         "int 2 instock\n\tstr 10 shelf",
         {},
         0,
         "video.shelf: new field, blank"},
        {"a field removed", "\tint 2 instock\n", "", {}, 0, "video.instock: removed"},
        {"a text field widened", "str 20 category", "str 30 category", {}, 0, ""},
        {"the key lengthened", "index title 20", "index title 32", {}, 0, ""},
        {"a number narrowed", "int 2 copies", "int 1 copies", {}, 1, "--truncate"},
        {"a number narrowed, cut", "int 2 copies", "int 1 copies", {"--truncate"}, 0, "stored as '9'"},
        {"a text shortened", "str 20 fullname", "str 4 fullname", {}, 1, "longer than the 4 characters"},
        {"a text shortened, cut", "str 20 fullname", "str 4 fullname", {"--truncate"}, 0, "stored as 'Name'"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        const size_t at = rental.find(c.from);
        // Stops here if the rental description no longer contains the text; replace would throw on
        // npos.
        ASSERT_NE(at, std::string::npos);
        const fs::path newvnl = tmp_.path() / "new.vnl";
        writeFile(newvnl, std::string(rental).replace(at, c.from.size(), c.to));
        const fs::path dir = tmp_.path() / "old";
        fs::remove_all(dir);
        fs::copy(populate(rows, "clean"), dir);
        fs::remove_all(tmp_.path() / "clean");
        const auto before = snapshot(dir);

        std::vector<std::string> args{"migrate", vnl_, newvnl.string(), dir.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CommandResult r = vnldata(args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (c.status != 0) {
            EXPECT_EQ(snapshot(dir), before) << "a refused migration changes nothing";
            continue;
        }
        EXPECT_NE(r.out.find("check: 3 files"), std::string::npos) << r.out;
        EXPECT_EQ(vnldata({"check", vnl_, dir.string()}).status, 2) << "the old description no longer fits";
        // Every record carried over, field by field, by column name.
        const fs::path out = tmp_.path() / "migrated";
        fs::remove_all(out);
        ASSERT_EQ(vnldata({"export", newvnl.string(), dir.string(), "-o", out.string()}).status, 0);
        for (const auto &[file, oldrows] : rows) {
            SCOPED_TRACE(file);
            const std::vector<std::string> oldcols = rentalColumns(file);
            // The header is the first row. It gives the new column order and is then removed, so
            // that row i matches row i of the import; the check for an empty result has to come
            // before front().
            Rows now = readCsvFile(out / (file + ".csv"));
            ASSERT_FALSE(now.empty());
            const std::vector<std::string> newcols = now.front();
            now.erase(now.begin());
            ASSERT_EQ(now.size(), oldrows.size());
            for (size_t k = 0; k < newcols.size(); ++k) {
                // Columns are matched by name because their places shift: without instock, charge
                // moves from the fifth column to the fourth.
                const auto old = std::find(oldcols.begin(), oldcols.end(), newcols[k]);
                for (size_t i = 0; i < now.size(); ++i) {
                    // A column unknown to the old description must be blank. A value that differs
                    // passes only if migrate printed exactly this pair, old and new, so a silent
                    // loss still fails even under --truncate.
                    const std::string expected =
                        old == oldcols.end() ? "" : oldrows[i][static_cast<size_t>(old - oldcols.begin())];
                    // A value cut by --truncate is listed in the output.
                    if (!c.options.empty() && expected != now[i][k] &&
                        r.out.find("'" + expected + "' stored as '" + now[i][k] + "'") != std::string::npos)
                        continue;
                    ASSERT_EQ(now[i][k], expected) << newcols[k] << " of row " << i;
                }
            }
            // The loop above runs over the new columns and cannot notice one that is gone, so the
            // old columns are gone through as well: each must survive or be reported as removed.
            for (const std::string &col : oldcols) {
                if (std::find(newcols.begin(), newcols.end(), col) == newcols.end()) {
                    EXPECT_NE(r.out.find(file + "." + col + ": removed"), std::string::npos) << r.out;
                }
            }
        }
    }
}

// A crash can leave a change in misc.jnl that the files do not hold yet:
// the read-only commands refuse such a directory and leave it as it is;
// repair completes the journal first (as a program's start does), so no
// later start can replay it over the files repair writes.
TEST_F(VnlData, AChangeLeftInTheJournalIsRefusedOrCompletedNeverReplayedLater) {
    const fs::path dir = populate(rentalRows(5, 40, 10, 20));
    const std::string pending = "VNLJRN1\n a torn entry, cut short by a crash";
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the tool starts.
    std::ofstream(dir / "misc.jnl", std::ios::binary) << pending;
    const std::string misc = readfile(dir / "misc.dat");

    const std::vector<std::vector<std::string>> readers{
        {"check", vnl_, dir.string()},
        {"export", vnl_, dir.string(), "-o", (tmp_.path() / "out").string()},
    };
    for (const auto &args : readers) {
        SCOPED_TRACE(args[0]);
        CommandResult r = vnldata(args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("misc.jnl"), std::string::npos) << r.out;
        EXPECT_EQ(readfile(dir / "misc.jnl"), pending);
        EXPECT_EQ(readfile(dir / "misc.dat"), misc);
    }

    CommandResult repaired = vnldata({"repair", vnl_, dir.string()});
    EXPECT_EQ(repaired.status, 0) << repaired.out;
    std::error_code ec;
    // With an error code file_size does not throw for a missing file but returns the largest
    // value, so the journal must still exist and be empty.
    EXPECT_EQ(fs::file_size(dir / "misc.jnl", ec), 0u) << "the journal must be empty after repair";
    CommandResult checked = vnldata({"check", vnl_, dir.string()});
    EXPECT_EQ(checked.status, 0) << checked.out;
}

}  // namespace
}  // namespace vnl::datatest
