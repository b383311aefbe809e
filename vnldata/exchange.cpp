// exchange.cpp - CSV (RFC 4180: comma, CRLF-tolerant, double quotes) and JSON
// (an array of flat objects) export and import of record files.
#include "exchange.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "fields.h"

namespace vnl::data {

namespace {

// A row of one file's export: the texts in column order.
using Row = std::vector<std::string>;

// Quotes the text when the caller asks for it or when a comma, quote or line break would split the
// cell. Each quote inside is doubled: a"b becomes "a""b". An empty text with `quote` set comes out
// as "", which keeps a row of one empty text cell from looking like a blank line to parsecsv.
std::string csvcell(const std::string &t, bool quote) {
    if (!quote && t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The loop runs over unsigned char, so UTF-8 bytes from 0x80 up are not taken for negative values
// below 0x20 and pass through unchanged. Quotes and backslashes get a backslash.
std::string jsonstring(const std::string &t) {
    std::string out = "\"";
    for (unsigned char c : t) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Tells whether the text can stand in JSON without quotes: an optional minus, digits without a
// leading zero, and at most one point with a digit after it. So -0.5 passes, while 007, .5, 5. and
// nan do not, and exportdir writes those as strings, which JsonReader hands back as the same text.
bool jsonnumber(const std::string &t) {
    if (t.empty()) return false;
    size_t i = t[0] == '-' ? 1 : 0;
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    if (t[i] == '0' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1]))) return false;
    bool point = false;
    for (++i; i < t.size(); ++i) {
        if (t[i] == '.' && !point && i + 1 < t.size())
            point = true;
        else if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
    }
    return true;
}

// One column of an export. `field` serves the key and value kinds; `link` indexes File::links and
// has a meaning for the parent kind alone.
struct Column {
    std::string name;
    enum Kind { key, value, parent } kind;
    Field field;
    size_t link = 0;
};

// The one place that fixes the column order: key if there is one, then fields, then parent links.
// The exported header, the header given to JSON rows and the import's mapping are all built from
// it, so a change here changes both directions.
std::vector<Column> columnlist(const File &f) {
    std::vector<Column> out;
    if (f.keylength > 0) out.push_back({f.keyname, Column::key, keyfield(f), 0});
    for (const Field &d : f.fields) out.push_back({d.name, Column::value, d, 0});
    for (size_t i = 0; i < f.links.size(); ++i)
        out.push_back({"@" + f.links[i].parent, Column::parent, {}, i});
    return out;
}

// Record position -> the text that names the record in its children's rows.
using ParentNames = std::unordered_map<int32_t, std::string>;

// Texts naming the records of a file for its children: key or "#row".
ParentNames parentnames(const Layout &l, const File &f, const DirImage &d) {
    ParentNames out;
    // A table's records are not named as parents, so its children get empty cells, which is also
    // what resolveparents demands of them on import.
    if (f.istable()) return out;
    const View &dat = d.dat.at(f.name);
    // Counts from 1 and only for files without a key: the first record in the chain is "#1". The
    // number has to match the record's row in the parent's own export, so livechain and
    // liverecords must give the same order.
    int64_t row = 0;
    const std::vector<int32_t> chain = livechain(f, d);
    out.reserve(chain.size());
    for (int32_t pos : chain)
        out[pos] = f.keylength > 0 ? decode(keyfield(f), dat.data() + pos) : "#" + std::to_string(++row);
    (void)l;
    return out;
}

}  // namespace

std::vector<std::string> columns(const File &f) {
    std::vector<std::string> out;
    for (const Column &c : columnlist(f)) out.push_back(c.name);
    return out;
}

int exportdir(const Layout &l, const DirImage &d, Format format, const fs::path &out,
              const std::vector<std::string> &names) {
    // Every name is checked before the first file is opened, so an unknown name leaves the output
    // directory untouched.
    for (const std::string &n : names)
        if (!l.file(n)) {
            std::fprintf(stderr, "vnldata: the description has no file '%s'\n", n.c_str());
            return 2;
        }
    for (const File &f : l.files) {
        if (!names.empty() && std::find(names.begin(), names.end(), f.name) == names.end()) continue;
        const std::vector<Column> cols = columnlist(f);
        // Holds one map for each link, in the order of f.links, because Column::link is used as
        // the index into it. A parent that the layout does not know still gets an empty map, so
        // the positions stay aligned.
        std::vector<ParentNames> parents;
        for (const auto &link : f.links) {
            const File *p = l.file(link.parent);
            parents.push_back(p ? parentnames(l, *p, d) : ParentNames{});
        }
        const fs::path path = out / (f.name + (format == Format::csv ? ".csv" : ".json"));
        FILE *o = std::fopen(path.c_str(), "wb");
        if (!o) {
            std::fprintf(stderr, "vnldata: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 2;
        }
        std::string buf;
        if (format == Format::csv) {
            for (size_t i = 0; i < cols.size(); ++i) buf += (i ? "," : "") + csvcell(cols[i].name, false);
            buf += "\r\n";
        } else {
            buf += "[";
        }
        // Separates the first object from the later ones, and after the loop tells an empty array,
        // written as "[]", from one whose closing bracket goes on its own line.
        bool first = true;
        for (const uint8_t *r : liverecords(f, d)) {
            if (format == Format::json) buf += first ? "\n  {" : ",\n  {";
            first = false;
            for (size_t i = 0; i < cols.size(); ++i) {
                const Column &c = cols[i];
                std::string text;
                // Stays true for parent cells, so they are text in both formats. Text and date
                // fields are quoted too; the other types are written bare where the format allows
                // it.
                bool quote = true;
                if (c.kind == Column::parent) {
                    const int32_t at = format::linkparent(r + f.links[c.link].offset);
                    // A link position that the parent's map does not hold, such as that of a
                    // record without a parent, gives an empty cell. Import reads an empty cell as
                    // no parent.
                    auto it = parents[c.link].find(at);
                    text = it == parents[c.link].end() ? "" : it->second;
                } else {
                    text = decode(c.field, r);
                    quote = c.field.type == layout::STR || c.field.type == layout::DATE;
                }
                if (format == Format::csv) {
                    if (i) buf += ',';
                    buf += csvcell(text, quote);
                } else {
                    buf += (i ? ", " : "") + jsonstring(c.name) + ": ";
                    // Being of a numeric type is not enough to go unquoted: a float that decodes
                    // to "inf" fails jsonnumber and is written as a string.
                    buf += !quote && jsonnumber(text) ? text : jsonstring(text);
                }
            }
            if (format == Format::json) buf += "}";
            if (format == Format::csv) buf += "\r\n";
            // Flushes once the buffer passes 1 MiB, after a whole record, so memory use does not
            // grow with the size of the file.
            if (buf.size() > (1 << 20)) {
                std::fwrite(buf.data(), 1, buf.size(), o);
                buf.clear();
            }
        }
        if (format == Format::json) buf += first ? "]\n" : "\n]\n";
        std::fwrite(buf.data(), 1, buf.size(), o);
        // Closing writes out what stdio still holds, so a write error may show up only here.
        if (std::fclose(o) != 0) {
            std::fprintf(stderr, "vnldata: cannot write %s\n", path.c_str());
            return 2;
        }
    }
    return 0;
}

namespace {

// The quoted part of a cell, from s[i] == '"' past its closing quote; a
// doubled quote is one quote, a line break inside counts a line. False when
// the text ends first.
bool readquoted(const std::string &s, size_t &i, long &line, std::string &cell) {
    // Starts one past the opening quote. With "a""b", the pair in the middle adds one quote and
    // the single one at the end stops the loop, leaving a"b in the cell and i on the comma.
    for (++i; i < s.size(); ++i) {
        if (s[i] != '"') {
            if (s[i] == '\n') ++line;
            cell += s[i];
            continue;
        }
        if (i + 1 >= s.size() || s[i + 1] != '"') {
            ++i;
            return true;
        }
        cell += '"';
        ++i;
    }
    return false;
}

// Past the line end at s[i], if there is one: CR LF, LF or a lone CR.
void endline(const std::string &s, size_t &i, long &line) {
    // CR and LF are tested one after the other, so CR LF is passed as a single line end. At the
    // end of the text neither test matches and i stays where it is.
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') {
        ++i;
        ++line;
    }
}

// One row from s[i]: its cells, then past the line's end. False when a
// quoted cell does not end.
bool readrow(const std::string &s, size_t &i, long &line, Row &row) {
    // Each pass reads one cell, and a comma always leads to another pass. So "a," at the end of
    // the text gives two cells, the second one empty.
    for (;;) {
        std::string cell;
        // Only a quote at the very start of a cell opens a quoted part. Anything between the
        // closing quote and the next comma or line end is appended by the loop below, so "ab"cd
        // reads as abcd.
        if (i < s.size() && s[i] == '"' && !readquoted(s, i, line, cell)) return false;
        while (i < s.size() && s[i] != ',' && s[i] != '\n' && s[i] != '\r') cell += s[i++];
        row.push_back(cell);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        endline(s, i, line);
        return true;
    }
}

// Rows of a CSV text with the line each starts on; false with the line of
// an unterminated quote.
bool parsecsv(const std::string &s, std::vector<Row> &rows, std::vector<long> &lines, long &badline) {
    size_t i = 0;
    long line = 1;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first column's name
    // and make columnmap refuse it.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < s.size()) {
        // A line with nothing on it is no row; a row of one empty text
        // cell is written "" and is one.
        if (s[i] == '\n' || s[i] == '\r') {
            endline(s, i, line);
            continue;
        }
        Row row;
        // Taken before the row is read, because line breaks inside quoted cells move `line` on.
        // Messages thus name the line where the row begins, also for a quote that never ends.
        const long start = line;
        if (!readrow(s, i, line, row)) {
            badline = start;
            return false;
        }
        rows.push_back(std::move(row));
        lines.push_back(start);
    }
    return true;
}

// A JSON array of flat objects whose values are strings, numbers or null.
class JsonReader {
  public:
    // Keeps a reference and not a copy, so the text must outlive the reader. The position and line
    // count are never reset, which makes a reader good for one call of read.
    explicit JsonReader(const std::string &s) : s_(s) {}
    bool read(std::vector<std::map<std::string, std::string>> &objects, std::vector<long> &lines,
              std::string &why) {
        // Walks the text once, with space() before each token. A comma must be followed by another
        // object or name, so a trailing comma is refused, as is anything but white space after the
        // closing bracket.
        space();
        if (!eat('[')) return fail(why, "'[' expected");
        space();
        if (eat(']')) return true;
        for (;;) {
            space();
            // Noted at the object's opening brace, one entry per object, so that lines[n] belongs
            // to objects[n].
            lines.push_back(line_);
            std::map<std::string, std::string> o;
            if (!eat('{')) return fail(why, "'{' expected");
            space();
            if (!eat('}')) {
                for (;;) {
                    space();
                    std::string name, value;
                    if (!string(name)) return fail(why, "name expected");
                    space();
                    if (!eat(':')) return fail(why, "':' expected");
                    space();
                    if (!scalar(value)) return fail(why, "value expected");
                    // A name given twice in one object keeps its last value.
                    o[name] = value;
                    space();
                    if (eat(',')) continue;
                    if (eat('}')) break;
                    return fail(why, "',' or '}' expected");
                }
            }
            objects.push_back(std::move(o));
            space();
            if (eat(',')) continue;
            if (eat(']')) break;
            return fail(why, "',' or ']' expected");
        }
        space();
        return i_ == s_.size() || fail(why, "text after the array");
    }

  private:
    bool fail(std::string &why, const std::string &what) {
        why = "line " + std::to_string(line_) + ": " + what;
        return false;
    }
    void space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            if (s_[i_] == '\n') ++line_;
            ++i_;
        }
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Reads a quoted string and appends its unescaped text to `out`. False when there is no
    // opening quote or the text ends before the closing one.
    bool string(std::string &out) {
        if (!eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (i_ + 4 > s_.size()) return false;
                    const unsigned long u = std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
                    i_ += 4;
                    if (u < 0x80) {
                        out += static_cast<char>(u);
                    } else if (u < 0x800) {
                        out += static_cast<char>(0xC0 | (u >> 6));
                        out += static_cast<char>(0x80 | (u & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (u >> 12));
                        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (u & 0x3F));
                    }
                    break;
                }
                // An escaped quote, backslash or slash stands for itself, and so does any other
                // character without a case above.
                default:
                    out += e;
            }
        }
        return eat('"');
    }
    // Leaves numbers as the text they were written in, so no digits are lost to a conversion;
    // encode checks them later against the field. An object or array as a value matches nothing
    // here and gives false.
    bool scalar(std::string &out) {
        if (i_ < s_.size() && s_[i_] == '"') return string(out);
        // A null leaves `out` empty, the same as an empty cell in a CSV file.
        if (s_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return true;
        }
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                                  s_[i_] == '+' || s_[i_] == '.'))
            out += s_[i_++];
        return !out.empty();
    }
    const std::string &s_;
    size_t i_ = 0;
    long line_ = 1;
};

}  // namespace

namespace {

// One file's export as text rows, the header apart, with the line each row
// starts on.
struct ExportTable {
    std::vector<std::string> header;
    std::vector<Row> rows;
    std::vector<long> lines;
    bool empty = false;  // a CSV file without a single line: no header either
};

// A parent named in a row, found once every file is read.
struct PendingParent {
    std::string file;
    // Index into the file's list of new records; `link` likewise indexes the File::links of that
    // file.
    size_t record;
    size_t link;
    std::string text;
    long line;
};

// What reading an export gathers across its files.
struct ImportState {
    std::string extension;  // of the export files: ".csv" or ".json", for the messages
    std::vector<PendingParent> pending;
    // The outer map goes by file name. The record number is the index in that file's list of new
    // records, which parentrecord returns for a parent named by key.
    std::map<std::string, std::map<std::string, size_t>> keys;  // folded key -> record
    // By file name, the line each record came from. It grows in step with the file's records, so
    // the same index fits both.
    std::map<std::string, std::vector<long>> recordlines;
};

// Splits the text into rows and takes the first one as the header. A text with no rows at all is
// not an error.
bool csvtable(const std::string &name, const std::string &text, ExportTable &t, std::string &why) {
    long bad = 0;
    if (!parsecsv(text, t.rows, t.lines, bad)) {
        why = name + " line " + std::to_string(bad) + ": a quoted field does not end";
        return false;
    }
    if (t.rows.empty()) {
        t.empty = true;
        return true;
    }
    // The header's line number is removed along with its row, so that lines[r] goes on belonging
    // to rows[r].
    t.header = t.rows.front();
    t.rows.erase(t.rows.begin());
    t.lines.erase(t.lines.begin());
    return true;
}

// The objects of a JSON export as rows: the file's columns first, then any
// other name in the order it appears (refused later by columnmap).
bool jsontable(const File &f, const std::string &name, const std::string &text, ExportTable &t,
               std::string &why) {
    std::vector<std::map<std::string, std::string>> objects;
    JsonReader reader(text);
    if (!reader.read(objects, t.lines, why)) {
        why = name + " " + why;
        return false;
    }
    t.header = columns(f);
    for (const auto &o : objects) {
        // The row starts as wide as the header is now, all cells empty, so a column missing from
        // the object reads as an empty value.
        Row row(t.header.size());
        for (const auto &[k, v] : o) {
            auto it = std::find(t.header.begin(), t.header.end(), k);
            if (it == t.header.end()) {
                // Header and row have the same length here and grow together, which puts the new
                // value under its new name. Rows read earlier stay shorter, which the import
                // allows.
                t.header.push_back(k);
                row.push_back(v);
            } else {
                row[static_cast<size_t>(it - t.header.begin())] = v;
            }
        }
        t.rows.push_back(std::move(row));
    }
    return true;
}

// Column of the export -> column of the layout; false for a name that is no
// column of the file.
bool columnmap(const File &f, const std::string &name, const std::vector<std::string> &header,
               const std::vector<Column> &cols, std::vector<int> &map, std::string &why) {
    // The header may give the columns in any order and leave some out. map[i] is the layout column
    // for cell i, so it has as many entries as the header.
    for (const std::string &h : header) {
        int at = -1;
        for (size_t c = 0; c < cols.size(); ++c)
            if (cols[c].name == h) at = static_cast<int>(c);
        if (at < 0) {
            why = name + ": column '" + h + "' is no field of " + f.name;
            return false;
        }
        map.push_back(at);
    }
    return true;
}

// One row into a new record of f, its parents set aside for later.
bool readrow(const File &f, const Row &row, long line, const std::vector<Column> &cols,
             const std::vector<int> &map, const std::string &where, ImportState &state,
             std::vector<NewRecord> &records, std::string &why) {
    NewRecord rec;
    rec.bytes.resize(static_cast<size_t>(f.recordsize));
    rec.parents.assign(f.links.size(), -1);
    rec.source = line;
    // Fills in valid empty values first, so columns left out of the export and cells missing at
    // the end of a row need no handling of their own.
    blankrecord(f, rec.bytes.data());
    // The caller has made sure that the row is no longer than the header, which keeps map[c] in
    // range.
    for (size_t c = 0; c < row.size(); ++c) {
        const Column &col = cols[static_cast<size_t>(map[c])];
        if (col.kind == Column::parent) {
            // The parent may be in a file not read yet or further down in this one, so only its
            // text is kept. records.size() is the index this record gets when it is appended
            // below.
            if (!row[c].empty()) state.pending.push_back({f.name, records.size(), col.link, row[c], line});
            continue;
        }
        std::string reason;
        if (!encode(col.field, row[c], rec.bytes.data(), reason)) {
            why = where + reason;
            return false;
        }
    }
    if (f.keylength > 0) {
        // Must come after the cells are encoded, since the key is taken from the record's bytes.
        // emplace leaves an existing entry alone, so on a duplicate it->second is the earlier
        // record and gives its line for the message. Keys that are equal once folded count as the
        // same.
        auto [it, fresh] = state.keys[f.name].emplace(foldedkey(rec.bytes.data() + f.keyoffset, f.keylength),
                                                      records.size());
        if (!fresh) {
            why = where + "key '" + decode(keyfield(f), rec.bytes.data()) + "' already on line " +
                  std::to_string(state.recordlines[f.name][it->second]);
            return false;
        }
    }
    state.recordlines[f.name].push_back(line);
    records.push_back(std::move(rec));
    return true;
}

// The export of one file, if there is one (a table's is required).
bool readfile(const File &f, Format format, const fs::path &from, ImportState &state,
              std::vector<NewRecord> &records, std::string &why) {
    const std::string name = f.name + (format == Format::csv ? ".csv" : ".json");
    const fs::path path = from / name;
    Bytes raw;
    std::error_code ec;
    // A file without an export file stays empty: a table keeps its rows,
    // blank.
    if (!fs::exists(path, ec)) {
        // The loop condition includes istable(), so other files get no records here. The blank
        // records have no parents, and -1 as source since no line stands behind them.
        for (int32_t i = 0; f.istable() && i < f.tablesize; ++i) {
            NewRecord blank{Bytes(static_cast<size_t>(f.recordsize)),
                            std::vector<int64_t>(f.links.size(), -1), -1};
            blankrecord(f, blank.bytes.data());
            records.push_back(std::move(blank));
        }
        return true;
    }
    if (!loadfile(path, raw, why)) return false;
    const std::string text(raw.begin(), raw.end());
    ExportTable t;
    if (format == Format::csv ? !csvtable(name, text, t, why) : !jsontable(f, name, text, t, why))
        return false;
    if (t.empty) return true;
    const std::vector<Column> cols = columnlist(f);
    std::vector<int> map;
    if (!columnmap(f, name, t.header, cols, map, why)) return false;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const std::string where = name + " line " + std::to_string(t.lines[r]) + ": ";
        // A shorter row is accepted and its missing cells stay blank, but a longer one has cells
        // without a name to map them to.
        if (t.rows[r].size() > t.header.size()) {
            why = where + "more cells than columns";
            return false;
        }
        if (!readrow(f, t.rows[r], t.lines[r], cols, map, where, state, records, why)) return false;
    }
    return true;
}

// The record a parent cell names: by its key, or "#n" for the n-th row of
// an unindexed parent; -1 when it is not there.
int64_t parentrecord(const File *parent, const std::string &text, ImportState &state,
                     std::map<std::string, std::vector<NewRecord>> &files) {
    if (parent && parent->keylength > 0) {
        // encode writes at the key's offset within a record, so the scratch buffer has the size of
        // a whole one. Going through encode and foldedkey as readrow does gives the same padding
        // and folding, without which equal keys would not match.
        Bytes key(static_cast<size_t>(parent->recordsize));
        std::string reason;
        if (!encode(keyfield(*parent), text, key.data(), reason)) return -1;
        auto it = state.keys[parent->name].find(foldedkey(key.data() + parent->keyoffset, parent->keylength));
        return it != state.keys[parent->name].end() ? static_cast<int64_t>(it->second) : -1;
    }
    if (parent && text.size() > 1 && text[0] == '#') {
        // Rows count from 1 and records from 0, so "#3" gives index 2. "#0" or a text without
        // digits comes out negative, which the caller reports as not there.
        const int64_t index = std::atoll(text.c_str() + 1) - 1;
        return index >= static_cast<int64_t>(files[parent->name].size()) ? -1 : index;
    }
    return -1;
}

bool resolveparents(const Layout &l, ImportState &state, std::map<std::string, std::vector<NewRecord>> &files,
                    std::string &why) {
    // Runs once all files are read, so a parent may stand in any file and at any row. The first
    // name that cannot be resolved ends the import.
    for (const PendingParent &p : state.pending) {
        const File &child = *l.file(p.file);
        const File *parent = l.file(child.links[p.link].parent);
        const std::string named = p.file + state.extension + " line " + std::to_string(p.line) + ": " +
                                  child.links[p.link].parent + " '" + p.text + "'";
        if (child.istable() || (parent && parent->istable())) {
            // No statement chains a table's records, under a parent or as
            // one: the parent named would be lost without a word.
            why = named + ": no record of " +
                  (child.istable() ? "table " + child.name + " is chained"
                                   : "table " + parent->name + " chains others") +
                  ", the cell must be empty";
            return false;
        }
        const int64_t index = parentrecord(parent, p.text, state, files);
        if (index < 0) {
            why = named + " is not there";
            return false;
        }
        files[p.file][p.record].parents[p.link] = index;
    }
    return true;
}

}  // namespace

bool readexport(const Layout &l, Format format, const fs::path &from,
                std::map<std::string, std::vector<NewRecord>> &files, std::string &why) {
    ImportState state;
    state.extension = format == Format::csv ? ".csv" : ".json";
    // files[f.name] creates an entry even for a file without an export, and references into a
    // std::map stay valid as others are added. All files must be read before resolveparents looks
    // up keys and row counts.
    for (const File &f : l.files)
        if (!readfile(f, format, from, state, files[f.name], why)) return false;
    return resolveparents(l, state, files, why);
}

}  // namespace vnl::data
