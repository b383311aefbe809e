// pg_codec.h - one record of a program as the columns of its table row, in
// the binary wire format of the server (every parameter and result of the
// backend is sent and read in binary, so no value passes through a text form
// that could round it).
//
// A record's bytes are split into columns, each member of the record one
// column: the chain members next and prev, the key, the link members
// <parent>ptr/next/prev, the chain members <child>first/last and the fields.
// The bytes no member covers (the padding the 2-byte layout leaves after an
// odd-sized member) travel as one bytea column, so that every record reads
// back with exactly the bytes it was written with.
//
// How each kind of member is stored:
//   int of 1 or 2 bytes -> smallint, of 4 bytes and every position -> integer;
//   float               -> double precision, its 8 bytes as they are (NaN
//                          payloads and -0 included);
//   date                -> date: the blank date is NULL; a packed date that
//                          is a calendar date is that day, the two-digit year
//                          yy meaning 19yy as the runtime's calendar has it
//                          (00 is no leap year; the packed years 100-127 are
//                          2000-2027); any other
//                          packed value (no calendar day) is the day
//                          5000-01-01 plus the packed number;
//   text                -> text: each byte as the character the screen shows
//                          for it (code page 437), byte 0 as U+2400 (the
//                          symbol for null), trailing blanks left off and put
//                          back when read;
//   the key, in addition, is kept folded (A-Z as a-z, bytes as they are) in
//   the bytea column that orders and finds the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files_schema.h"

namespace vnl::pgsql {

enum class SqlType { smallint, integer, real, date, text, bytea };

// "smallint", "integer", "double precision", "date", "text", "bytea".
const char *sqltypename(SqlType t);
// The server's type oid, for binary parameters.
unsigned sqltypeoid(SqlType t);

struct Column {
    std::string name;  // as the description names the member, unquoted
    SqlType type = SqlType::integer;
    files::FieldKind kind = files::FieldKind::integer;  // how the bytes are read
    int offset = 0;
    int bytes = 0;
    bool padding = false;  // the bytes no member covers (offset/bytes unused)
    bool chain = false;    // next, prev, a link or chain member: the backend's own
};

// The columns of one record of f, in record order, the padding column last.
// Names are unique: a name met twice gets the suffix _2, _3, ...
std::vector<Column> recordcolumns(const files::SchemaFile &f);

// The bytes of the record no column covers, in record order.
std::vector<int> paddingbytes(const files::SchemaFile &f);

// The column's value in binary wire format; nullopt for NULL (a blank date).
std::optional<std::string> encode(const Column &c, const files::SchemaFile &f, const uint8_t *record);

// Stores a value read in binary wire format into the record; false (and the
// record unchanged) when the value is no value of the member: a number out of
// its range, a date no packed date can hold, a text with a character the
// screen cannot show or longer than the member, a NULL where none belongs.
bool decode(const Column &c, const files::SchemaFile &f, const std::string *value, uint8_t *record);

// The folded key of a record: the key bytes with A-Z as a-z.
std::string foldedkey(const uint8_t *key, int length);

// Packed date <-> days since 2000-01-01 (the server's binary date); nullopt
// for the blank date, and for days no packed date stands for.
std::optional<int32_t> datedays(uint16_t packed);
std::optional<uint16_t> packeddate(int32_t days);

// A text member <-> UTF-8 as stored.
std::string texttoutf8(const uint8_t *bytes, int length);
bool utf8totext(const std::string &utf8, uint8_t *bytes, int length);

}  // namespace vnl::pgsql
