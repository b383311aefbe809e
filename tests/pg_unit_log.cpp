/*
 * Reduces logs of committed units to the last change of each row, then checks a database against
 * that result. The reader collects a unit's changes aside and merges them into the caller's
 * UnitLog at the unit's end line, so a unit cut short contributes nothing. Versions, not reading
 * order, decide which change wins, so logs of several programs can be read one after another into
 * the same UnitLog. The comparison then queries each file or table named there once and sorts the
 * differences into lost, gone and ahead.
 */
#include "pg_unit_log.h"

#include "pg_cluster.h"

#include <climits>
#include <fstream>
#include <set>
#include <sstream>

namespace vnl::e2e {

namespace {

// Doubles embedded quotes as SQL identifiers require: odd"name becomes "odd""name".
std::string quoted(const std::string &name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

struct Pending {
    std::vector<std::tuple<std::string, long, LoggedChange>> changes;
    bool open = false;
};

// A delete logs the version the row had, which is that of the last write
// before it: on equal versions the delete is the later change, in whichever
// log it was read.
void keep(UnitLog &log, const std::string &file, long pos, const LoggedChange &c) {
    // try_emplace leaves an existing entry alone. With put 4 and del 4 for one row, the delete
    // stays in the map whichever came first.
    auto [it, fresh] = log.last.try_emplace({file, pos}, c);
    if (!fresh && (c.version > it->second.version || (c.version == it->second.version && c.deleted)))
        it->second = c;
}

}  // namespace

void readUnitLog(const std::string &path, UnitLog &log) {
    std::ifstream in(path);
    std::string line;
    Pending unit;
    int lineno = 0;
    auto problem = [&](const std::string &what) {
        log.problems.push_back(path + ":" + std::to_string(lineno) + ": " + what + ": " + line);
    };
    // True while the line before was a refusal, so a run of refusals raises refusedUnits once.
    bool afterRefusal = false;
    while (std::getline(in, line)) {
        ++lineno;
        const bool refusal = line.rfind("refused", 0) == 0;
        if (!refusal) afterRefusal = false;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "unit") {
            if (unit.open) problem("a unit begins inside another");
            unit = Pending{{}, true};
        } else if (kind == "put" || kind == "del" || kind == "row") {
            std::string file;
            long pos = -1, version = -1;
            if (!unit.open || !(words >> file >> pos >> version)) {
                problem("a change outside a unit or without file, position and version");
                continue;
            }
            // The prefix keeps a table apart from a record file of the same name. A name read with
            // >> holds no space, so it cannot imitate the prefix.
            unit.changes.emplace_back(kind == "row" ? "table " + file : file, pos,
                                      LoggedChange{kind == "del", version});
        } else if (kind == "end") {
            if (!unit.open) {
                problem("an end without a unit");
                continue;
            }
            for (auto &[file, pos, change] : unit.changes) keep(log, file, pos, change);
            ++log.units;
            unit = Pending{};
        } else if (kind == "refused") {
            // The refusals of a unit follow its end; the program shows them
            // together.
            if (!afterRefusal) ++log.refusedUnits;
            afterRefusal = true;
            ++log.refused;
            continue;
        } else {
            problem("not a line of the unit log");
        }
    }
    // The loop has ended, so the message gets a line number one past the last line and a text in
    // place of a line.
    if (unit.open) {
        ++lineno;
        line = "(end of file)";
        problem("the last unit has no end: the log holds part of a unit");
    }
}

Comparison compareWithDatabase(const UnitLog &log, const std::string &conninfo) {
    Comparison c;
    std::set<std::string> files;
    for (const auto &[key, change] : log.last) files.insert(key.first);
    auto note = [&c](const std::string &what) {
        // Limits the texts alone; the counters go on past ten differences.
        if (c.details.size() < 10) c.details.push_back(what);
    };
    for (const std::string &file : files) {
        const bool table = file.rfind("table ", 0) == 0;
        const std::string name = table ? file.substr(6) : file;
        const std::string sql =
            "SELECT " + std::string(table ? "vnl_row" : "vnl_pos") + ", vnl_version FROM " + quoted(name);
        std::map<long, long> rows;
        for (const auto &r : test::pgQuery(conninfo, sql)) rows[std::stol(r[0])] = std::stol(r[1]);
        // Keys sort by file, then position, so a file's entries are adjacent and LONG_MIN finds
        // the first.
        for (auto it = log.last.lower_bound({file, LONG_MIN});
             it != log.last.end() && it->first.first == file; ++it) {
            const long pos = it->first.second;
            const LoggedChange &logged = it->second;
            ++c.checked;
            const auto row = rows.find(pos);
            const std::string where = file + " at " + std::to_string(pos);
            if (row == rows.end()) {
                // A missing row after a logged delete is the expected state and adds to checked
                // alone.
                if (!logged.deleted) {
                    ++c.gone;
                    note(where + ": written at version " + std::to_string(logged.version) + ", no row now");
                }
            } else if (row->second < logged.version || (row->second == logged.version && logged.deleted)) {
                // Equal versions count here too when the delete was last: after "del item 0 2", a
                // row still at version 2 means the delete was lost.
                ++c.lost;
                note(where + ": the log's last change is version " + std::to_string(logged.version) +
                     (logged.deleted ? " (deleted)" : "") + ", the row has version " +
                     std::to_string(row->second));
            } else if (row->second > logged.version) {
                ++c.ahead;
                note(where + ": version " + std::to_string(row->second) + " is newer than the log's " +
                     std::to_string(logged.version));
            }
        }
    }
    return c;
}

}  // namespace vnl::e2e
