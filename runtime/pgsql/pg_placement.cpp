// pg_placement.cpp - positions in blocks and the statement that places a
// record (see pg_placement.h).
#include "pg_placement.h"

#include <algorithm>

#include "pg_codec.h"
#include "pg_schema.h"

namespace vnl::pgsql {

// Keeps each file's spare positions in ascending order, and builds and decodes the query that
// supplies more. The rows of placementstatement() carry a kind in their first column, by which
// readplacement() sorts them into a Placement.
bool SparePositions::empty(int file) const {
    auto it = spare_.find(file);
    return it == spare_.end() || it->second.empty();
}

int64_t SparePositions::take(int file) {
    std::deque<int64_t> &spare = spare_[file];
    // front() needs a non-empty list, so the caller checks empty() first and calls add() when it
    // is used up.
    const int64_t pos = spare.front();
    spare.pop_front();
    return pos;
}

void SparePositions::add(int file, const std::vector<int64_t> &positions) {
    std::deque<int64_t> &spare = spare_[file];
    spare.insert(spare.end(), positions.begin(), positions.end());
    // Keeps the smallest position in front for take(), even when leftovers remain.
    std::sort(spare.begin(), spare.end());
}

int32_t SparePositions::nextblock(int file) {
    auto it = block_.find(file);
    if (it == block_.end()) it = block_.emplace(file, kFirstBlock).first;
    const int32_t now = it->second;
    // Successive calls return 2, 4, 8, 16, 32, then stay at 32.
    it->second = std::min(now * 2, kLargestBlock);
    return now;
}

Statement placementstatement(const files::SchemaFile &f, int32_t block, const std::string *key) {
    // The sequence name is quoted because the regclass cast would fold bare capitals to lower
    // case.
    Statement s{"", {text(f.name), text(quoted(positionsequence(f))), int8(f.recordsize), int4(block)}};
    // The branches after the first take their column types from it: the
    // stored row, when asked for, comes first, the other branches fill its
    // record columns with NULL.
    std::string nulls;
    if (key) {
        s.params.push_back(bytes(*key));
        const std::string columns = columnlist(f);
        for (size_t i = 0; i < recordcolumns(f).size(); ++i) nulls += ", NULL";
        s.sql = "SELECT 2, \"vnl_pos\"::bigint, " + columns + " FROM " + quoted(f.name) +
                " WHERE \"vnl_key\" = $5 UNION ALL ";
    }
    // With a recordsize of 100, sequence value 3 gives position 200. A block of 0 takes nothing.
    s.sql += "SELECT 0, \"lastrecord\"::bigint" + nulls + " FROM " + quoted(kHeaderTable) +
             " WHERE \"file\" = $1 UNION ALL SELECT 1, (nextval($2::regclass) - 1) * $3" + nulls +
             " FROM generate_series(1, $4)";
    return s;
}

Placement readplacement(const Rows &rows) {
    Placement p;
    for (const auto &row : rows.rows) {
        const int32_t kind = asint4(row[0]);
        if (kind == 0) {
            p.header = true;
            p.last = static_cast<int32_t>(asint8(row[1]));
        } else if (kind == 1) {
            p.fresh.push_back(asint8(row[1]));
        } else {
            p.keyed = row;
        }
    }
    // UNION ALL promises no row order.
    std::sort(p.fresh.begin(), p.fresh.end());
    return p;
}

}  // namespace vnl::pgsql
