// pg_readahead.cpp - the read-ahead along a record's chains (see
// pg_readahead.h).
#include "pg_readahead.h"

#include <vector>

#include "pg_codec.h"
#include "pg_connection.h"
#include "pg_schema.h"

namespace vnl::pgsql {

namespace {

// The next position along direction `k` of the row t: direction 0 and 1 the
// file's next and prev, then each parent's next and prev.
std::string step(const files::SchemaFile &f, const std::string &k) {
    std::vector<std::string> members = {"next", "prev"};
    for (const auto &l : f.links) {
        members.push_back(l.parent + "next");
        members.push_back(l.parent + "prev");
    }
    std::string out = "CASE " + k;
    for (size_t i = 0; i < members.size(); ++i)
        out += " WHEN " + std::to_string(i) + " THEN t." + quoted(members[i]);
    return out + " END";
}

}  // namespace

// One recursive walk along every direction at once, each step carrying the
// whole row, so the rows need no second look-up. Each step is an index
// look-up of one row: the LIMIT keeps the planner from joining the whole
// table, which it chooses for a small table it has no statistics of.
std::string readaheadsql(const files::SchemaFile &f) {
    const size_t directions = 2 + 2 * f.links.size();
    std::string seeds;
    for (size_t i = 0; i < directions; ++i)
        seeds += std::string(i ? ", " : "") + "(" + std::to_string(i) + ")";
    std::string cols, tcols;
    for (const Column &c : recordcolumns(f)) {
        cols += ", " + quoted(c.name);
        tcols += ", t." + quoted(c.name);
    }
    const std::string table = quoted(f.name);
    return "WITH RECURSIVE w(k, d, n, \"vnl_pos\"" + cols + ") AS (SELECT v.k, 0, " + step(f, "v.k") +
           ", t.\"vnl_pos\"" + tcols + " FROM " + table + " t CROSS JOIN (VALUES " + seeds +
           ") v(k) WHERE t.\"vnl_pos\" = $1 UNION ALL SELECT w.k, w.d + 1, " + step(f, "w.k") +
           ", t.\"vnl_pos\"" + tcols + " FROM w CROSS JOIN LATERAL (SELECT * FROM " + table +
           " t WHERE t.\"vnl_pos\" = w.n LIMIT 1) t WHERE w.d < CASE WHEN w.k < 2 THEN $2 ELSE $3 END)"
           " SELECT \"vnl_pos\"" +
           cols + " FROM w WHERE w.d > 0 OR w.k = 0";
}

}  // namespace vnl::pgsql
