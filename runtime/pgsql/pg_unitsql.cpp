// pg_unitsql.cpp - the statements of a unit's operations (see pg_unitsql.h).
#include "pg_unitsql.h"

#include <cstring>

#include "pg_codec.h"
#include "pg_schema.h"

namespace vnl::pgsql::unitsql {

namespace {

// Builds SQL statements with their parameters and hands them back, mostly through the caller's out
// vector, without running them. Chains are kept in the rows as positions, -1 meaning none, so one
// operation becomes a series of statements that find the neighbouring rows by subquery. The series
// has to run in the order pushed: later statements read what earlier ones stored, and a link is
// overwritten only after the statements that need its old value. create and insertchild share
// appendtochain; unlink and link share unlinkwhen. Names enter the text quoted, positions and
// field values as parameters.
std::string q(const std::string &name) {
    return quoted(name);
}

// The record's columns as parameters of s, ", $n" each; chain and link
// members -1: a new record starts outside every chain.
std::string values(const SchemaFile &f, Statement &s, const Bytes &bytes) {
    // Each placeholder takes its number from the size of s.params after the push, so with $1
    // already used the first column becomes $2. The order of recordcolumns has to agree with the
    // column list the caller wrote into s.
    std::string list;
    const uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (const Column &c : recordcolumns(f)) {
        Bytes copy = bytes;
        // Four 0xFF bytes are -1 as a 32-bit integer. They go into a copy, so the caller's record
        // keeps its own links.
        if (c.chain) std::memcpy(copy.data() + c.offset, none, 4);
        s.params.push_back({encode(c, f, copy.data()), sqltypeoid(c.type)});
        list += ", $" + std::to_string(s.params.size());
    }
    return list;
}

// The file's chain as the rows are now: the new record's next is -1 and its
// prev the last record, the last record's next the new one, the header's
// last the new one.
void appendtochain(const SchemaFile &f, int32_t pos, Statement insert, std::vector<Statement> &out) {
    const std::string table = q(f.name), header = q(kHeaderTable);
    // The row lock makes appends to and removals from one file wait for each other until the
    // transaction ends; without it two counters could read the same lastrecord and both follow it.
    out.push_back({"SELECT 1 FROM " + header + " WHERE \"file\" = $1 FOR UPDATE", {text(f.name)}});
    out.push_back(std::move(insert));
    out.push_back(
        {"UPDATE " + table +
             " SET \"vnl_version\" = \"vnl_version\" + 1, \"next\" = -1, \"prev\" = (SELECT \"lastrecord\" FROM " +
             header + " WHERE \"file\" = $2) WHERE \"vnl_pos\" = $1",
         {int4(pos), text(f.name)}});
    // In an empty file lastrecord is -1 and no row matches. The last condition keeps the new
    // record from becoming its own next.
    out.push_back({"UPDATE " + table +
                       " SET \"next\" = $1, \"vnl_version\" = \"vnl_version\" + 1 WHERE \"vnl_pos\" = "
                       "(SELECT \"lastrecord\" FROM " +
                       header + " WHERE \"file\" = $2) AND \"vnl_pos\" <> $1",
                   {int4(pos), text(f.name)}});
    // The header changes last because both updates above read the old lastrecord. Storing 72 after
    // 36 with 36-byte records gives 72 the prev 36, 36 the next 72, lastrecord 72 and a vnl_end of
    // at least 108. GREATEST keeps the end from moving back when a lower position is stored later.
    out.push_back({"UPDATE " + header +
                       " SET \"lastrecord\" = $1, \"firstrecord\" = CASE WHEN \"firstrecord\" = -1"
                       " THEN $1 ELSE \"firstrecord\" END, \"vnl_end\" = GREATEST(\"vnl_end\", $1 + $3)"
                       " WHERE \"file\" = $2",
                   {int4(pos), text(f.name), int4(f.recordsize)}});
}

// Out of its parent's chain by the links the row holds now; `guard` is a
// further condition on the child's row ($2 the parent).
void unlinkwhen(const ChainNames &c, const std::string &guard, int32_t child, int32_t parent,
                std::vector<Statement> &out) {
    const std::string &table = c.child, &ptr = c.ptr, &next = c.next, &prev = c.prev, &first = c.first,
                      &last = c.last;
    // x is one row (parent, next, prev), or none when the child has no parent or the guard fails;
    // the three joins below then change nothing.
    const std::string of = "(SELECT " + ptr + " p, " + next + " n, " + prev + " v FROM " + table +
                           " WHERE \"vnl_pos\" = $1 AND " + ptr + " <> -1" + guard + ") x";
    const std::vector<Param> ps = {int4(child), int4(parent)};
    out.push_back({"UPDATE " + table + " t SET " + next +
                       " = x.n, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + of +
                       " WHERE t.\"vnl_pos\" = x.v",
                   ps});
    out.push_back({"UPDATE " + table + " t SET " + prev +
                       " = x.v, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + of +
                       " WHERE t.\"vnl_pos\" = x.n",
                   ps});
    // An only child has n and v both -1, so first and last both become -1. A child in the middle
    // leaves both as they were.
    out.push_back(
        {"UPDATE " + c.parent + " t SET " + first + " = CASE WHEN t." + first + " = $1 THEN x.n ELSE t." +
             first + " END, " + last + " = CASE WHEN t." + last + " = $1 THEN x.v ELSE t." + last +
             " END, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + of + " WHERE t.\"vnl_pos\" = x.p",
         ps});
    // The child's own links are cleared last, since x in the three statements above reads them.
    // For siblings 0, 28, 56 without 28, 0 gets next 56 and 56 gets prev 0 before 28 is cleared.
    out.push_back({"UPDATE " + table + " SET " + ptr + " = -1, " + next + " = -1, " + prev +
                       " = -1, \"vnl_version\" = \"vnl_version\" + 1 WHERE \"vnl_pos\" = $1 AND " + ptr +
                       " <> -1" + guard,
                   ps});
}

}  // namespace

// The link block is named after the parent and the chain block after the child: a box on a shelf
// gives shelfptr, shelfnext, shelfprev, boxfirst and boxlast. Both indices must be in range. The
// values are listed in the member order of ChainNames, and as all are strings, a reordering there
// would mix them up without a compile error.
ChainNames chainnames(const SchemaFile &child, const SchemaFile &parent, int linkindex, int childindex) {
    const std::string pname = child.links[static_cast<size_t>(linkindex)].parent;
    const std::string cname = parent.children[static_cast<size_t>(childindex)].child;
    return {q(child.name),     q(parent.name),     q(pname + "ptr"), q(pname + "next"),
            q(pname + "prev"), q(cname + "first"), q(cname + "last")};
}

void create(const SchemaFile &f, int32_t pos, const Bytes &record, bool keyed, std::vector<Statement> &out) {
    const std::string table = q(f.name);
    Statement s{"INSERT INTO " + table + " (\"vnl_pos\", " + columnlist(f) + (keyed ? ", \"vnl_key\"" : "") +
                    ") VALUES ($1",
                {int4(pos)}};
    s.sql += values(f, s, record);
    // The key column was named last, so its value must also come after those of the record's
    // columns.
    if (keyed) {
        s.params.push_back(bytes(foldedkey(record.data() + f.keyoffset, f.keylength)));
        s.sql += ", $" + std::to_string(s.params.size());
    }
    s.sql += ")";
    appendtochain(f, pos, std::move(s), out);
}

// The SET list and the conditions grow side by side and share one parameter list. With a base and
// two changed fields, $1 is the position, $2 and $3 the first field's new and old value, $4 and $5
// the second's.
std::optional<Statement> write(const SchemaFile &f, int32_t pos, const Bytes &record,
                               const std::optional<Bytes> &base) {
    const std::string table = q(f.name);
    const char *id = f.istable() ? "\"vnl_row\"" : "\"vnl_pos\"";
    Statement s{"UPDATE " + table + " SET \"vnl_version\" = \"vnl_version\" + 1", {int4(pos)}};
    std::string where = std::string(" WHERE ") + id + " = $1";
    int changed = 0;
    for (const Column &c : recordcolumns(f)) {
        if (c.chain) continue;  // chain and link members are the backend's
        const auto now = encode(c, f, record.data());
        // Encoded values are compared, not raw bytes, so a field whose bytes differ but encode
        // alike counts as unchanged.
        if (base && encode(c, f, base->data()) == now) continue;
        s.params.push_back({now, sqltypeoid(c.type)});
        s.sql += ", " + q(c.name) + " = $" + std::to_string(s.params.size());
        if (base) {
            s.params.push_back({encode(c, f, base->data()), sqltypeoid(c.type)});
            where += " AND " + q(c.name) + " IS NOT DISTINCT FROM $" + std::to_string(s.params.size());
        }
        ++changed;
    }
    // Without this a record with no changed field would still raise its vnl_version.
    if (changed == 0) return std::nullopt;
    s.sql += where;
    return s;
}

// Only the file's chain is mended here. A child has to be unlinked from its parent first, because
// unlink finds the siblings through the child's row.
void remove(const SchemaFile &f, int32_t pos, std::vector<Statement> &out) {
    const std::string table = q(f.name), header = q(kHeaderTable);
    // Out of the chain by the links the row holds now.
    const std::string of = "(SELECT \"next\" n, \"prev\" v FROM " + table + " WHERE \"vnl_pos\" = $1) x";
    out.push_back({"SELECT 1 FROM " + header + " WHERE \"file\" = $2 FOR UPDATE", {int4(pos), text(f.name)}});
    out.push_back({"UPDATE " + table +
                       " t SET \"next\" = x.n, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + of +
                       " WHERE t.\"vnl_pos\" = x.v",
                   {int4(pos)}});
    out.push_back({"UPDATE " + table +
                       " t SET \"prev\" = x.v, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + of +
                       " WHERE t.\"vnl_pos\" = x.n",
                   {int4(pos)}});
    // Removing the only record sets both ends to -1. vnl_end is left alone, so the file's end does
    // not move back.
    out.push_back(
        {"UPDATE " + header +
             " h SET \"firstrecord\" = CASE WHEN h.\"firstrecord\" = $1 THEN x.n ELSE "
             "h.\"firstrecord\" END, \"lastrecord\" = CASE WHEN h.\"lastrecord\" = $1 THEN x.v ELSE "
             "h.\"lastrecord\" END FROM " +
             of + " WHERE h.\"file\" = $2",
         {int4(pos), text(f.name)}});
    // Deleted last, because x in the updates above reads this row's links.
    out.push_back({"DELETE FROM " + table + " WHERE \"vnl_pos\" = $1", {int4(pos)}});
}

void unlink(const ChainNames &c, int32_t child, int32_t parent, std::vector<Statement> &out) {
    // A child that another counter moved to a different parent fails this guard and stays in its
    // new chain.
    unlinkwhen(c, " AND " + c.ptr + " = $2", child, parent, out);
}

void link(const ChainNames &c, int32_t child, int32_t parent, std::vector<Statement> &out) {
    const std::string &table = c.child, &ptr = c.ptr, &next = c.next, &prev = c.prev, &first = c.first,
                      &last = c.last;
    // From another parent first; then the last child of this one.
    unlinkwhen(c, " AND " + ptr + " <> $2", child, parent, out);
    // Only a child that is in no chain is taken, and only while the parent exists. One already
    // under this parent keeps its place.
    out.push_back({"UPDATE " + table + " SET " + ptr + " = $2, " + next + " = -1, " + prev + " = (SELECT " +
                       last + " FROM " + c.parent +
                       " WHERE \"vnl_pos\" = $2), \"vnl_version\" = \"vnl_version\" + 1"
                       " WHERE \"vnl_pos\" = $1 AND " +
                       ptr + " = -1 AND EXISTS (SELECT 1 FROM " + c.parent + " WHERE \"vnl_pos\" = $2)",
                   {int4(child), int4(parent)}});
    // True only between the update above and the parent's own: the child is under this parent, has
    // no next, and its prev is still the parent's last. A child that was there already fails it,
    // so its chain is not touched. Users of this text must alias the parent as p.
    const std::string linkedlast = "($2, -1, p." + last + ") = (SELECT " + ptr + ", " + next + ", " + prev +
                                   " FROM " + table + " WHERE \"vnl_pos\" = $1)";
    out.push_back({"UPDATE " + table + " t SET " + next +
                       " = $1, \"vnl_version\" = t.\"vnl_version\" + 1 FROM " + c.parent +
                       " p WHERE p.\"vnl_pos\" = $2 AND t.\"vnl_pos\" = p." + last +
                       " AND t.\"vnl_pos\" <> $1 AND " + linkedlast,
                   {int4(child), int4(parent)}});
    // Moving last makes linkedlast false, so this comes at the end. Linking 56 after 0 and 28
    // gives 56 the prev 28, 28 the next 56 and the parent the last 56; first stays 0.
    out.push_back({"UPDATE " + c.parent + " p SET " + first + " = CASE WHEN p." + first +
                       " = -1 THEN $1 ELSE p." + first + " END, " + last +
                       " = $1, \"vnl_version\" = p.\"vnl_version\" + 1 WHERE p.\"vnl_pos\" = $2"
                       " AND p." +
                       last + " <> $1 AND " + linkedlast,
                   {int4(child), int4(parent)}});
}

void insertchild(const SchemaFile &f, const ChainNames &c, int32_t pos, int32_t parent, int32_t before_,
                 const Bytes &record, std::vector<Statement> &out) {
    const std::string &table = c.child, &ptr = c.ptr, &next = c.next, &prev = c.prev, &first = c.first,
                      &last = c.last;
    // insertchild: a new record of the file's chain, placed after `before`
    // (or first) among the parent's children as they are now.
    Statement s{"INSERT INTO " + table + " (\"vnl_pos\", " + columnlist(f) + ") VALUES ($1", {int4(pos)}};
    s.sql += values(f, s, record);
    s.sql += ")";
    // The row must exist before its sibling links can be set by the updates below.
    appendtochain(f, pos, std::move(s), out);
    // The sibling it follows is `before` while that is still a child of the
    // parent; one another counter deleted or moved meanwhile gives way to
    // the parent's last child (the record is appended). Kept in the new
    // record's prev, the statements after this one read it from there.
    out.push_back({"UPDATE " + table + " SET \"vnl_version\" = \"vnl_version\" + 1, " + ptr + " = $2, " +
                       prev + " = CASE WHEN $3 = -1 THEN -1 WHEN EXISTS (SELECT 1 FROM " + table +
                       " WHERE \"vnl_pos\" = $3 AND " + ptr + " = $2) THEN $3 ELSE COALESCE((SELECT " + last +
                       " FROM " + c.parent + " WHERE \"vnl_pos\" = $2), -1) END WHERE \"vnl_pos\" = $1",
                   {int4(pos), int4(parent), int4(before_)}});
    const std::string before = "(SELECT " + prev + " FROM " + table + " WHERE \"vnl_pos\" = $1)";
    // Read before the sibling's next and the parent's first are overwritten below. The outer row
    // is named through its table because s is another row of that same table.
    out.push_back({"UPDATE " + table + " SET " + next + " = COALESCE(CASE WHEN " + prev +
                       " = -1 THEN (SELECT " + first + " FROM " + c.parent +
                       " WHERE \"vnl_pos\" = $2) ELSE (SELECT s." + next + " FROM " + table +
                       " s WHERE s.\"vnl_pos\" = " + table + "." + prev + ") END, -1) WHERE \"vnl_pos\" = $1",
                   {int4(pos), int4(parent)}});
    out.push_back({"UPDATE " + table + " SET \"vnl_version\" = \"vnl_version\" + 1, " + prev +
                       " = $1 WHERE \"vnl_pos\" = (SELECT " + next + " FROM " + table +
                       " WHERE \"vnl_pos\" = $1)",
                   {int4(pos)}});
    out.push_back({"UPDATE " + table + " SET \"vnl_version\" = \"vnl_version\" + 1, " + next +
                       " = $1 WHERE \"vnl_pos\" = " + before + " AND \"vnl_pos\" <> $1",
                   {int4(pos)}});
    // The new record becomes first when its prev is -1 and last when its next is -1; both hold
    // under an empty parent. Placing 56 after 0 in 0, 28 gives it prev 0 and next 28, and leaves
    // the parent's ends unchanged.
    out.push_back({"UPDATE " + c.parent + " SET " + first + " = CASE WHEN " + before + " = -1 THEN $1 ELSE " +
                       first + " END, " + last + " = CASE WHEN (SELECT " + next + " FROM " + table +
                       " WHERE \"vnl_pos\" = $1) = -1 THEN $1 ELSE " + last +
                       " END, \"vnl_version\" = \"vnl_version\" + 1 WHERE \"vnl_pos\" = $2",
                   {int4(pos), int4(parent)}});
}

}  // namespace vnl::pgsql::unitsql
