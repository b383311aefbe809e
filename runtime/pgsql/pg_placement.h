// pg_placement.h - where a new record of a file goes on the server.
//
// Positions come from the file's sequence (pg_schema.h), taken in blocks
// that the program keeps and hands out one by one: a keyed prompt's
// reservation then costs no round trip. A position taken from the sequence
// belongs to this program alone; one it never stores is a gap (positions
// are never reused), so a block is kept small at first and grows only for
// a program that goes on creating records.
//
// The one statement that places a record asks the server, in one round
// trip, for the file's last record (the new record's prev as the chain is
// now), a new block of positions when the program's is used up, and, for a
// keyed insert, the record already stored under the key.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files_schema.h"
#include "pg_connection.h"

namespace vnl::pgsql {

// The positions a program has taken from the sequences and not handed out.
class SparePositions {
  public:
    bool empty(int file) const;
    // The smallest spare position of the file; it is handed out once.
    int64_t take(int file);
    void add(int file, const std::vector<int64_t> &positions);
    // How many positions the next block of the file takes: 2 at first,
    // twice as many at each block after it, at most kLargestBlock.
    int32_t nextblock(int file);

    static constexpr int32_t kFirstBlock = 2;
    static constexpr int32_t kLargestBlock = 32;

  private:
    std::map<int, std::deque<int64_t>> spare_;
    std::map<int, int32_t> block_;
};

// The statement that places a new record of f: `block` new positions (0:
// none) and, when `key` is given (folded), the row stored under it. Its rows:
// (0, last record) once, (1, a new position) per position, and (2, the
// stored row's position, its record columns) when the key is taken. Record
// columns follow the first two in the order of columnlist().
Statement placementstatement(const files::SchemaFile &f, int32_t block, const std::string *key);

// What the rows of placementstatement() say.
struct Placement {
    bool header = false;                      // the file's header row was there
    int32_t last = -1;                        // the file's last record
    std::vector<int64_t> fresh;               // the new positions, ascending
    std::optional<std::vector<Value>> keyed;  // the row under the key, as returned
};
Placement readplacement(const Rows &rows);

}  // namespace vnl::pgsql
