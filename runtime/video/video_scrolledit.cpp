// video_scrolledit.cpp - the list editor over the child records of one
// parent record: one record per row of a window, moved through with the
// arrows, PgUp/PgDn, Home/End; in edit mode also edited field by field,
// appended to with RETURN on the last field, inserted into with INS and
// deleted from with DEL.
//
// The chain lives in the records: each child has a link block (parent
// position, next, previous) at `linkoffset`, the parent holds the first and
// last child at `chainoffset`; the data module keeps them (files_backend.h):
// the editor reads them and asks for named changes. The window keeps only
// the positions of the records it shows; the child buffer always holds the
// current row's record.
#include <algorithm>
#include <cstring>

#include "files_backend.h"
#include "files_format.h"
#include "video.h"
#include "video_internal.h"

namespace format = vnl::format;
using vnl::files::backend;
using vnl::files::Chain;
using vnl::files::Operation;
using vnl::files::RecordFile;
using vnl::video::currow;

namespace {

constexpr int kMaxRows = vnl::video::kRows;
constexpr int16_t kBrowseKeys = DF_ESC | DF_UP | DF_DOWN | DF_PGUP | DF_PGDN | DF_HOME | DF_END;

// 32-bit members of the packed records, read byte-wise since they may
// stand at any offset.
int32_t getlong(const void *record, int offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
    return v;
}

class ListEditor {
  public:
    int childfile;
    int32_t *childptr;
    void *child;
    int linkoffset;
    int childsize;
    int parentfile;
    int32_t parentptr;
    void *parent;
    int chainoffset;
    int parentsize;
    const void *blankchild;
    int32_t childmiscoff;
    int columns;
    void (*display)(void);
    void (*editfield)(void);
    int x, y, width, height;

    void run();

  private:
    int32_t rows_[kMaxRows] = {};
    int shown_ = 0;
    int current_ = 0;

    bool editing() const { return editfield != nullptr; }

    // The child buffer's link block and the parent buffer's chain block.
    int32_t next() const { return getlong(child, linkoffset + format::LINK_NEXT); }
    int32_t prev() const { return getlong(child, linkoffset + format::LINK_PREV); }
    int32_t first() const { return getlong(parent, chainoffset + format::CHILDREN_FIRST); }
    int32_t last() const { return getlong(parent, chainoffset + format::CHILDREN_LAST); }
    void *childlink() { return static_cast<char *>(child) + linkoffset; }
    void *parentchain() { return static_cast<char *>(parent) + chainoffset; }
    RecordFile childrecords() const { return RecordFile{childfile, childsize, childmiscoff}; }
    Chain chain() const { return Chain{childrecords(), linkoffset, parentfile, parentsize, chainoffset}; }

    void readat(int32_t pos) {
        *childptr = pos;
        backend().read(childfile, pos, child, childsize);
    }
    void load(int row) { readat(rows_[row]); }
    void storechild() { backend().write(childfile, *childptr, child, childsize); }
    void writeback() {
        if (editing()) storechild();
    }
    void show(int row) {
        currow = static_cast<int16_t>(y + row);
        display();
    }
    // Table moves: down one entry with `pos` entering at `at`, or up one
    // entry from `at` with `pos` entering at the last shown entry.
    void tabledown(int at, int32_t pos) {
        for (int i = shown_ - 1; i > at; --i) rows_[i] = rows_[i - 1];
        rows_[at] = pos;
    }
    void tableup(int at) {
        for (int i = at; i < shown_ - 1; ++i) rows_[i] = rows_[i + 1];
    }
    // Stores the parent record when its first or last child changed: the
    // chain on disk is then whole at every key wait, and a program ended
    // there (signal, closed terminal) loses no child record.
    void storechain(int32_t oldfirst, int32_t oldlast) {
        if (first() != oldfirst || last() != oldlast)
            backend().write(parentfile, parentptr, parent, parentsize);
    }
    // A blank record created in the child file, its position in childptr.
    int32_t createblank() {
        std::memcpy(child, blankchild, static_cast<size_t>(childsize));
        *childptr = backend().create(childrecords(), child);
        return *childptr;
    }
    // A blank child created between two siblings (-1: that end of the
    // chain), stored with its links by the same operation.
    int32_t insertblank(int32_t before, int32_t after) {
        std::memcpy(child, blankchild, static_cast<size_t>(childsize));
        *childptr = backend().insertchild(chain(), parentptr, parent, child, before, after);
        return *childptr;
    }

    void fill();
    void scrollinfirst(int32_t pos);
    void scrollinlast(int32_t pos);
    bool start();
    void onreturn();
    void up();
    void down();
    void pageup();
    void pagedown();
    void home();
    void end();
    void insert();
    void remove();
};

// Shows the chain from the parent's first child, as many as fit.
void ListEditor::fill() {
    shown_ = 0;
    for (int32_t pos = first(); pos != -1 && shown_ < height; pos = next()) {
        rows_[shown_] = pos;
        readat(pos);
        show(shown_++);
    }
}

// A record scrolled in above row 0. A window that was not full keeps its
// last record, so it shows one row more.
void ListEditor::scrollinfirst(int32_t pos) {
    if (shown_ < height) ++shown_;
    tabledown(0, pos);
    readat(pos);
    scrolldown(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
               static_cast<int16_t>(height));
    show(0);
}

// A record scrolled in below the last shown row (the window is full).
void ListEditor::scrollinlast(int32_t pos) {
    tableup(0);
    rows_[shown_ - 1] = pos;
    readat(pos);
    scrollup(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
             static_cast<int16_t>(height));
    show(shown_ - 1);
}

bool ListEditor::start() {
    if (first() == -1) {
        if (!editing()) {
            printtext(30, 23, "No records to display");
            cursor(53, 23);
            beep();
            getkey();
            return false;
        }
        const Operation operation;
        createblank();
        backend().link(chain(), *childptr, childlink(), parentptr, parentchain());
        storechild();
        storechain(-1, -1);
    }
    fill();
    current_ = 0;
    load(0);
    fieldno = 0;
    return true;
}

void ListEditor::onreturn() {
    if (fieldno < columns - 1) {
        ++fieldno;
        return;
    }
    fieldno = 0;
    if (next() != -1) {
        storechild();
        down();
        return;
    }
    const int32_t before = rows_[current_];
    int32_t pos;
    {
        const Operation operation;
        storechild();
        pos = insertblank(before, -1);
    }
    if (shown_ < height) {
        current_ = shown_++;
    } else {
        tableup(0);
        scrollup(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                 static_cast<int16_t>(height));
    }
    rows_[current_] = pos;
    show(current_);
}

void ListEditor::up() {
    if (current_ > 0) {
        writeback();
        load(--current_);
        return;
    }
    const int32_t pos = prev();
    if (pos == -1) return;
    writeback();
    scrollinfirst(pos);
}

void ListEditor::down() {
    if (current_ < shown_ - 1) {
        writeback();
        load(++current_);
        return;
    }
    const int32_t pos = next();
    if (pos == -1) return;
    writeback();
    scrollinlast(pos);
}

void ListEditor::pageup() {
    writeback();
    if (current_ != 0) load(0);
    for (int i = 0; i < height && prev() != -1; ++i) scrollinfirst(prev());
    if (current_ != 0) load(current_);
}

void ListEditor::pagedown() {
    writeback();
    if (current_ != shown_ - 1) load(shown_ - 1);
    for (int i = 0; i < height && next() != -1; ++i) scrollinlast(next());
    if (current_ != shown_ - 1) load(current_);
}

void ListEditor::home() {
    if (prev() == -1) return;
    writeback();
    fill();
    current_ = 0;
    load(0);
}

void ListEditor::end() {
    if (next() == -1) return;
    writeback();
    current_ = shown_ - 1;
    load(current_);
    // A chain longer than the file can hold runs in a cycle: it stops with a
    // message instead of going round for ever.
    const int32_t limit = backend().capacity(childrecords());
    for (int32_t steps = 0; next() != -1; ++steps) {
        if (steps >= limit) backend().damaged(childfile, "its chain of child records runs in a cycle");
        const int32_t pos = next();
        tableup(0);
        rows_[shown_ - 1] = pos;
        readat(pos);
    }
    for (int r = 0; r < shown_; ++r) {
        load(r);
        show(r);
    }
}

void ListEditor::insert() {
    int32_t pos;
    {
        const Operation operation;
        storechild();
        pos = insertblank(prev(), rows_[current_]);
    }
    if (shown_ < height) ++shown_;
    tabledown(current_, pos);
    const int row = y + current_;
    scrolldown(static_cast<int16_t>(x), static_cast<int16_t>(row), static_cast<int16_t>(width),
               static_cast<int16_t>(y + height - row));
    show(current_);
}

void ListEditor::remove() {
    if (shown_ == 1) return;
    const int32_t after = next();
    {
        const Operation operation;
        const int32_t oldfirst = first(), oldlast = last();
        backend().unlink(chain(), *childptr, childlink(), parentptr, parentchain());
        backend().remove(childrecords(), *childptr, child);
        storechain(oldfirst, oldlast);
    }
    const int row = y + current_;
    scrollup(static_cast<int16_t>(x), static_cast<int16_t>(row), static_cast<int16_t>(width),
             static_cast<int16_t>(y + height - row));
    const bool full = shown_ == height;
    const bool bottom = current_ == shown_ - 1;
    tableup(current_);
    int32_t incoming = -1;
    if (full) {
        if (bottom) {
            incoming = after;
        } else {
            load(shown_ - 2);
            incoming = next();
        }
    }
    if (incoming != -1) {
        rows_[shown_ - 1] = incoming;
        readat(incoming);
        show(shown_ - 1);
    } else {
        --shown_;
        if (current_ == shown_) --current_;
    }
    load(current_);
}

void ListEditor::run() {
    if (!start()) return;
    for (;;) {
        currow = static_cast<int16_t>(y + current_);
        // A field the edit procedure reads no key for (it left dir at -1)
        // is browsed: the list waits for a key instead of going round
        // without one.
        if (editing()) {
            dir = -1;
            editfield();
        }
        if (!editing() || dir == -1) {
            cursor(static_cast<int16_t>(x), currow);
            while (!keydir(getkey(), kBrowseKeys)) {
            }
        }
        switch (dir) {
            case DIR_RETURN:
                onreturn();
                break;
            case DIR_ESC:
                if (editing()) {
                    const Operation operation;
                    storechild();
                    backend().write(parentfile, parentptr, parent, parentsize);
                }
                return;
            case DIR_UP:
                up();
                break;
            case DIR_DOWN:
                down();
                break;
            case DIR_LEFT:
                --fieldno;
                break;
            case DIR_RIGHT:
                ++fieldno;
                break;
            case DIR_PGUP:
                pageup();
                break;
            case DIR_PGDN:
                pagedown();
                break;
            case DIR_HOME:
                home();
                break;
            case DIR_END:
                end();
                break;
            case DIR_INS:
                if (editing()) insert();
                break;
            case DIR_DEL:
                if (editing()) remove();
                break;
            default:
                break;
        }
    }
}

}  // namespace

extern "C" void scrolledit(int childfile, int32_t *childptr, void *child, int linkoffset, int childsize,
                           int parentfile, int32_t parentptr, void *parent, int chainoffset, int parentsize,
                           const void *blankchild, int32_t childmiscoff, int16_t columns,
                           void (*display)(void), void (*editfield)(void), int16_t x, int16_t y,
                           int16_t width, int16_t height) {
    ListEditor e;
    e.childfile = childfile;
    e.childptr = childptr;
    e.child = child;
    e.linkoffset = linkoffset;
    e.childsize = childsize;
    e.parentfile = parentfile;
    e.parentptr = parentptr;
    e.parent = parent;
    e.chainoffset = chainoffset;
    e.parentsize = parentsize;
    e.blankchild = blankchild;
    e.childmiscoff = childmiscoff;
    e.columns = columns;
    e.display = display;
    e.editfield = editfield;
    e.x = x;
    e.y = y;
    e.width = width;
    // The window holds 1 to 25 rows.
    e.height = std::clamp<int>(height, 1, kMaxRows);
    e.run();
}
