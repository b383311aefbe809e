// migrate.cpp - field-by-field carrying of records between two layouts,
// through the text form of every value.
#include "migrate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fields.h"

namespace vnl::data {

namespace {

// The old member a new member takes its value from: same name, the key
// counting as a field of its name.
bool source(const File &old, const std::string &name, Field &out) {
    // The key is tried before the fields, so a plain field can become the key of the new file and
    // an old key can become a plain field, as long as the name stays.
    if (old.keylength > 0 && old.keyname == name) {
        out = keyfield(old);
        return true;
    }
    if (const Field *d = old.field(name)) {
        out = *d;
        return true;
    }
    return false;
}

// The text cut to n code points of UTF-8.
std::string cut(const std::string &t, int n) {
    size_t i = 0;
    for (int k = 0; k < n && i < t.size(); ++k) {
        // Steps over the lead byte, then the loop takes its continuation bytes (10xxxxxx), so a
        // character is never split. Text shorter than n comes back whole.
        ++i;
        while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    }
    return t.substr(0, i);
}

// The widest value of the field's digits and bytes, with the sign given.
std::string widest(const Field &d, bool negative) {
    // Size 3 gives 10 * 10 * 10 - 1 = 999; in a one-byte INT the byte range is tighter and the
    // result is 127, or -127 for a negative value.
    long long limit = 1;
    for (int i = 0; i < d.size && limit < 1000000000LL; ++i) limit *= 10;
    limit -= 1;
    if (d.type == layout::INT) limit = std::min(limit, (1LL << (8 * d.bytes - 1)) - 1);
    return std::to_string(negative ? -limit : limit);
}

// Stores the old value into the new field; with `truncate` cuts text and
// clamps numbers that do not fit, saying so in `note`.
bool carry(const Field &from, const Field &to, const std::string &text, bool truncate, uint8_t *record,
           std::string &why, std::string &note) {
    std::string reason;
    // Digits are checked only when a field of the same type got smaller. Under an unchanged
    // declaration, a value already wider than its digits is carried over as it is.
    const bool narrower = from.type == to.type && to.size < from.size;
    if (encode(to, text, record, reason) && (!narrower || fitsdigits(to, record))) return true;
    // An empty reason means encode took the value and only the digit check failed, so the message
    // is made here. The record then already holds the value too wide, and the fitted one below
    // overwrites it.
    if (reason.empty())
        reason = text + " has more digits than the " + std::to_string(to.size) + " of " + to.name;
    if (!truncate) {
        why = reason + " (--truncate cuts it)";
        return false;
    }
    // With a new size of 3, the text 'ABCDE' becomes 'ABC' and the number -1234 becomes -999; the
    // sign is read from the first character of the text.
    std::string fitted =
        to.type == layout::STR ? cut(text, to.size) : widest(to, !text.empty() && text[0] == '-');
    if (to.type == layout::STR) {
        while (!fitted.empty() && !encode(to, fitted, record, reason))
            fitted = cut(fitted, static_cast<int>(fitted.size()) - 1);
    } else if (!encode(to, fitted, record, reason)) {
        // A DATE target ends here: the digits from widest have no dots, so encode refuses them and
        // the migration stops even with `truncate`.
        why = reason;
        return false;
    }
    note = "'" + text + "' stored as '" + fitted + "'";
    return true;
}

}  // namespace

namespace {

// The fields of the new file f with the old field each takes its values
// from (old, new); says which fields are new and which are dropped.
std::vector<std::pair<Field, Field>> fieldpairs(const File &old, const File &f) {
    std::vector<std::pair<Field, Field>> pairs;
    std::vector<Field> targets;
    if (f.keylength > 0) targets.push_back(keyfield(f));
    targets.insert(targets.end(), f.fields.begin(), f.fields.end());
    for (const Field &t : targets) {
        Field s;
        if (source(old, t.name, s))
            pairs.emplace_back(s, t);
        else
            std::printf("%s.%s: new field, blank\n", f.name.c_str(), t.name.c_str());
    }
    std::vector<Field> sources;
    if (old.keylength > 0) sources.push_back(keyfield(old));
    sources.insert(sources.end(), old.fields.begin(), old.fields.end());
    for (const Field &s : sources) {
        const bool kept = (f.keylength > 0 && f.keyname == s.name) || f.field(s.name);
        if (!kept)
            std::printf("%s.%s: removed, its values are only in the backup\n", f.name.c_str(),
                        s.name.c_str());
    }
    return pairs;
}

// Per link of the new file f, the old position of the parent the old
// record names in the same parent file (-1: none).
std::vector<int64_t> oldparents(const File &old, const File &f, const uint8_t *row) {
    std::vector<int64_t> out;
    for (const auto &link : f.links) {
        int32_t parentpos = -1;
        for (const auto &oldlink : old.links)
            if (oldlink.parent == link.parent) parentpos = format::linkparent(row + oldlink.offset);
        out.push_back(parentpos);
    }
    return out;
}

// The live records of old, carried into new records of f (appended to
// records); index maps each old position to its new record. false with the
// reason when a value or a table's rows do not fit.
bool carryrecords(const File &old, const File &f, const DirImage &d, const MigrateOptions &o,
                  std::vector<NewRecord> &records, std::map<int32_t, int64_t> &index, std::string &why) {
    const std::vector<std::pair<Field, Field>> pairs = fieldpairs(old, f);
    std::vector<const uint8_t *> rows = liverecords(old, d);
    std::vector<int32_t> positions = old.istable() ? std::vector<int32_t>{} : livechain(old, d);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (f.istable() && static_cast<int64_t>(records.size()) == f.tablesize) {
            if (!o.truncate) {
                why = "table " + f.name + " holds " + std::to_string(rows.size()) + " rows, the new one " +
                      std::to_string(f.tablesize) + " (--truncate drops the rest)";
                return false;
            }
            std::printf("%s: rows from %zu on dropped\n", f.name.c_str(), i + 1);
            break;
        }
        NewRecord r{Bytes(static_cast<size_t>(f.recordsize)), {}, i < positions.size() ? positions[i] : -1};
        blankrecord(f, r.bytes.data());
        for (const auto &[s, t] : pairs) {
            std::string note;
            if (!carry(s, t, decode(s, rows[i]), o.truncate, r.bytes.data(), why, note)) {
                why = f.name + " record " + std::to_string(i + 1) + ": " + why;
                return false;
            }
            if (!note.empty())
                std::printf("%s record %zu, %s: %s\n", f.name.c_str(), i + 1, t.name.c_str(), note.c_str());
        }
        if (!old.istable()) index[positions[i]] = static_cast<int64_t>(records.size());
        r.parents = oldparents(old, f, rows[i]);  // resolved by the caller
        records.push_back(std::move(r));
    }
    return true;
}

}  // namespace

bool migraterecords(const Layout &from, const Layout &to, const DirImage &d, const MigrateOptions &o,
                    std::map<std::string, std::vector<NewRecord>> &files, std::string &why) {
    std::map<std::string, std::map<int32_t, int64_t>> newindex;
    for (const File &old : from.files)
        if (!to.file(old.name)) {
            const size_t n = liverecords(old, d).size();
            std::printf("file %s is not in the new description: its %zu records are only in the backup\n",
                        old.name.c_str(), n);
        }
    for (const File &f : to.files) {
        auto &records = files[f.name];
        const File *old = from.file(f.name);
        if (!old) {
            std::printf("%s: new file, no records\n", f.name.c_str());
        } else if (!carryrecords(*old, f, d, o, records, newindex[f.name], why)) {
            return false;
        }
        while (f.istable() && static_cast<int64_t>(records.size()) < f.tablesize) {
            NewRecord blank{Bytes(static_cast<size_t>(f.recordsize)), {}, -1};
            blankrecord(f, blank.bytes.data());
            records.push_back(std::move(blank));
        }
    }
    for (const File &f : to.files)
        for (NewRecord &r : files[f.name])
            for (size_t li = 0; li < f.links.size() && li < r.parents.size(); ++li) {
                auto &map = newindex[f.links[li].parent];
                auto it = map.find(static_cast<int32_t>(r.parents[li]));
                r.parents[li] = it == map.end() ? -1 : it->second;
            }
    return true;
}

}  // namespace vnl::data
