// The schema a program carries (vnl_layout_schema): read from a description
// by the translator's reader, written as text and read back, and every
// malformed line refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "filelayout.h"
#include "files_schema.h"
#include "walklayout.h"

namespace {

using vnl::files::FieldKind;
using vnl::files::readschema;
using vnl::files::Schema;
using vnl::files::schematext;

// RENTAL_VNL comes from the build, not from this source. Each call reads the description afresh
// and reports problems on stderr, so the tests share no schema.
Schema rentalschema() {
    return vnl::data::schemaof(vnl::layout::read(RENTAL_VNL, stderr));
}

// Compares both the structures and their texts: the second comparison would also show a difference
// in the written form that the structures' equality does not cover.
TEST(Schema, RentalReadsBackAsWritten) {
    const Schema written = rentalschema();
    const auto read = readschema(schematext(written));
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, written);
    EXPECT_EQ(schematext(*read), schematext(written));
}

// The rental files as the record layout places them: video keyed by its
// 20-byte title after next/prev, transaction's link block right after
// next/prev, the chain block in customer right after its key.
TEST(Schema, RentalMembersSitWhereTheRecordPutsThem) {
    const Schema s = rentalschema();
    const auto *video = s.file("video");
    const auto *customer = s.file("customer");
    const auto *transaction = s.file("transaction");
    // file() returns a pointer that is tested here, because a null one would crash the checks that
    // follow instead of failing them.
    ASSERT_TRUE(video && customer && transaction);
    EXPECT_EQ(video->keyname, "title");
    EXPECT_EQ(video->keyoffset, 8);
    EXPECT_EQ(video->keylength, 20);
    EXPECT_TRUE(transaction->keyname.empty());
    ASSERT_EQ(transaction->links.size(), 1u);
    EXPECT_EQ(transaction->links[0].parent, "customer");
    EXPECT_EQ(transaction->links[0].offset, 8);
    ASSERT_EQ(customer->children.size(), 1u);
    EXPECT_EQ(customer->children[0].child, "transaction");
    // The key starts at 8, after the two four-byte links, and takes 20 bytes, so the chain block
    // begins at 8 + 20 = 28.
    EXPECT_EQ(customer->children[0].offset, 28);
    struct Want {
        const char *name;
        FieldKind kind;
        int bytes;
    };
    const Want wants[] = {{"category", FieldKind::text, 20},
                          {"copies", FieldKind::integer, 1},
                          {"charge", FieldKind::real, 8},
                          {"released", FieldKind::date, 2}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        const vnl::files::SchemaField *found = nullptr;
        for (const auto &d : video->fields)
            if (d.name == w.name) found = &d;
        // Ends the whole test at the first missing field, so the entries after it go unchecked;
        // the trace names the field.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, w.kind);
        EXPECT_EQ(found->bytes, w.bytes);
        // Offsets are not pinned, only bounded: a field may end exactly at the record's end.
        EXPECT_LE(found->offset + found->bytes, video->recordsize);
    }
}

TEST(Schema, MalformedTextIsRefused) {
    const std::string head = std::string(vnl::files::kSchemaHeader) + "\n";
    // A record of 40 bytes whose key takes 10 bytes from offset 8, ending at 18; the cases below
    // build on this line.
    const std::string file = "file f 40 0 0 name 8 10\n";
    // Keep each text to a single fault: the reader's refusal carries no reason here, so a second
    // mistake could hide that the intended check is gone. For example, the field past the record
    // starts at 20 with 30 bytes and ends at 50, beyond 40.
    const struct {
        const char *why;
        std::string text;
    } cases[] = {
        {"no header", file},
        {"another version", "vnl schema 2\n" + file},
        {"a field before any file", head + "field f a int 2 0 20 1\n" + file},
        {"a field of another file", head + file + "field g a int 2 0 20 1\n"},
        {"an unknown type", head + file + "field f a money 2 0 20 1\n"},
        {"a field past the record", head + file + "field f a str 30 0 20 30\n"},
        {"a field of no bytes", head + file + "field f a str 0 0 20 0\n"},
        {"a key past the record", "" + head + "file f 40 0 0 name 30 20\n"},
        {"a key name without a length", head + "file f 40 0 0 name 8 0\n"},
        {"a key length without a name", head + "file f 40 0 0 - 8 10\n"},
        {"a link block past the record", head + file + "link f p 30\n"},
        {"a chain block past the record", head + file + "child f c 36\n"},
        {"a negative size", head + "file f -4 0 0 - 0 0\n"},
        {"a word that is no number", head + "file f 4x 0 0 - 0 0\n"},
        {"a missing word", head + "file f 40 0 0 - 0\n"},
        {"an unknown line", head + file + "index f name\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(readschema(c.text).has_value());
    }
    // The same lines, well formed, are read.
    const auto good = readschema(head + file + "field f a int 2 0 20 1\nlink f p 28\nchild f c 32\n");
    // Guards the cases above: a reader that refused everything would pass them all. The link at 28
    // and the chain block at 32 still fit, where 30 and 36 are refused.
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->files.size(), 1u);
    EXPECT_EQ(good->files[0].fields.size(), 1u);
    EXPECT_EQ(good->files[0].links.size(), 1u);
    EXPECT_EQ(good->files[0].children.size(), 1u);
}

}  // namespace
