/*
 * Generates rental rows from a seed, writes them as CSV files that vnldata can import, reads
 * exported CSV files back into the same shape, and runs the vnldata executable. A test can pass
 * rentalRows to writeCsv, import that folder, work on the directory and compare what readCsv
 * returns after an export. Both directions take their header from rentalColumns, so rows must keep
 * that column order. snapshot and writeFile work below the CSV level, on the raw bytes of files.
 */
#include "vnldata_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vnl::datatest {

// Any name other than video or customer gets the transaction columns, so a further file needs its
// own branch here.
std::vector<std::string> rentalColumns(const std::string &file) {
    if (file == "video") return {"title", "category", "copies", "instock", "charge", "released"};
    if (file == "customer") return {"account", "fullname", "address1", "address2", "address3"};
    return {"film", "transdate", "kind", "@customer"};
}

Export rentalRows(unsigned seed, int videos, int customers, int transactions) {
    std::mt19937 rng(seed);
    // n must be above 0 because the remainder divides by it; the calls that pass a list's size
    // first test that the list is not empty.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> words = {"Noir", "Café",       "Über",   "Straße", "Déjà vu",
                                            "a, b", "say \"hi\"", "Fiancé", "Zoë",    "plain"};
    auto date = [&] {
        char d[16];
        std::snprintf(d, sizeof d, "%02d.%02d.%02d", 1 + pick(28), 1 + pick(12), pick(100));
        return std::string(d);
    };
    Export e;
    std::vector<std::string> titles, accounts;
    for (int i = 0; i < videos; ++i) {
        std::string title = "Film " + std::to_string(i) + " " + words[static_cast<size_t>(pick(10))];
        char charge[16];
        std::snprintf(charge, sizeof charge, "%d.%02d", pick(100), pick(100));
        e["video"].push_back({title, words[static_cast<size_t>(pick(10))], std::to_string(pick(100)),
                              std::to_string(pick(100)), charge, date()});
        titles.push_back(title);
    }
    for (int i = 0; i < customers; ++i) {
        // 7919 shares no factor with 100000, so accounts stay distinct for up to 100000 customers
        // while their order is scattered: customer 1 is acct7919, customer 13 is acct2947 (102947
        // less 100000).
        std::string account = "acct" + std::to_string(i * 7919 % 100000);
        e["customer"].push_back({account, "Name " + words[static_cast<size_t>(pick(10))],
                                 std::to_string(i) + " High St", pick(2) ? "" : "Town", ""});
        accounts.push_back(account);
    }
    for (int i = 0; i < transactions; ++i) {
        std::string parent = accounts.empty() || pick(10) == 0
                                 ? ""
                                 : accounts[static_cast<size_t>(pick(static_cast<int>(accounts.size())))];
        e["transaction"].push_back(
            {titles.empty() ? "" : titles[static_cast<size_t>(pick(static_cast<int>(titles.size())))], date(),
             pick(2) ? "R" : "X", parent});
    }
    return e;
}

namespace {

// Quotes every cell, so commas need no special case, and doubles inner quotes: say "hi" becomes
// "say ""hi""".
std::string cell(const std::string &t) {
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The text of a quoted cell from its opening quote at s[i]; i then stands
// after the closing quote.
std::string unquote(const std::string &s, size_t &i) {
    std::string c;
    for (++i; i < s.size(); ++i) {
        // The doubled quote has to be tested before the single one, or a cell would end at its
        // first inner quote.
        if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
            c += '"';
            ++i;
        } else if (s[i] == '"') {
            ++i;
            break;
        } else {
            c += s[i];
        }
    }
    return c;
}

Rows parse(const std::string &s) {
    Rows rows;
    size_t i = 0;
    while (i < s.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string c;
            // After a comma that ends the text, i equals s.size(); s[i] is then the terminating
            // null, so the row gets a last empty cell and ends.
            if (s[i] == '"') c = unquote(s, i);
            while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') c += s[i++];
            row.push_back(c);
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            // CR LF, a lone CR and a lone LF each end a row; an empty line gives a row of one
            // empty cell.
            if (i < s.size() && s[i] == '\r') ++i;
            if (i < s.size() && s[i] == '\n') ++i;
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

void writeCsv(const fs::path &dir, const Export &rows) {
    fs::create_directories(dir);
    for (const auto &[file, list] : rows) {
        std::ofstream out(dir / (file + ".csv"), std::ios::binary);
        std::vector<std::string> cols = rentalColumns(file);
        for (size_t i = 0; i < cols.size(); ++i) out << (i ? "," : "") << cols[i];
        out << "\r\n";
        for (const auto &row : list) {
            for (size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << cell(row[i]);
            out << "\r\n";
        }
    }
}

Export readCsv(const fs::path &dir) {
    Export e;
    for (const char *file : {"video", "customer", "transaction"}) {
        Rows rows = parse(readfile(dir / (std::string(file) + ".csv")));
        if (rows.empty() || rows.front() != rentalColumns(file))
            throw std::runtime_error(std::string("bad header in ") + file + ".csv");
        e[file] = Rows(rows.begin() + 1, rows.end());
    }
    return e;
}

Rows readCsvFile(const fs::path &p) {
    return parse(readfile(p));
}

CommandResult vnldata(const std::vector<std::string> &args, const fs::path &workdir) {
    std::vector<std::string> argv{VNLDATA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, workdir.string());
}

void writeFile(const fs::path &p, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so a process started next finds the
    // bytes in the file.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Does not descend: files in a subfolder are left out, so equal snapshots say nothing about them.
std::map<std::string, std::string> snapshot(const fs::path &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = readfile(e.path());
    return out;
}

}  // namespace vnl::datatest
