// video_scrolledit.cpp - the list editor over the child records of one
// parent record: one record per row of a window, moved through with the
// arrows, PgUp/PgDn, Home/End; in edit mode also edited field by field,
// appended to with RETURN on the last field, inserted into with INS and
// deleted from with DEL.
//
// The chain lives in the records: each child has a link block (parent
// position, next, previous) at `linkoffset`, the parent holds the first and
// last child at `chainoffset`. The window keeps only the positions of the
// records it shows; the child buffer always holds the current row's record.
#include <algorithm>
#include <cstring>

#include "files.h"
#include "files_guard.h"
#include "files_startup.h"
#include "video.h"
#include "video_internal.h"

using vnl::files::FileOperation;
using vnl::video::currow;

namespace {

constexpr int kMaxRows = vnl::video::kRows;
constexpr int16_t kBrowseKeys = DF_ESC | DF_UP | DF_DOWN | DF_PGUP | DF_PGDN | DF_HOME | DF_END;

// 32-bit members of the packed records, read and written byte-wise since
// they may stand at any even offset.
int32_t getlong(const void *record, int offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
    return v;
}

void setlong(void *record, int offset, int32_t v) {
    std::memcpy(static_cast<char *>(record) + offset, &v, sizeof v);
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
    int32_t next() const { return getlong(child, linkoffset + 4); }
    int32_t prev() const { return getlong(child, linkoffset + 8); }
    int32_t first() const { return getlong(parent, chainoffset); }
    int32_t last() const { return getlong(parent, chainoffset + 4); }
    int32_t *childlink() { return reinterpret_cast<int32_t *>(static_cast<char *>(child) + linkoffset); }
    int32_t *parentchain() { return reinterpret_cast<int32_t *>(static_cast<char *>(parent) + chainoffset); }

    void readat(int32_t pos) {
        *childptr = pos;
        Read(childfile, pos, child, childsize);
    }
    void load(int row) { readat(rows_[row]); }
    void writeback() {
        if (editing()) Write(childfile, *childptr, child, childsize);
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
        if (first() != oldfirst || last() != oldlast) Write(parentfile, parentptr, parent, parentsize);
    }
    // Writes a link member of another child record on disk.
    void writelink(int32_t record, int member, int32_t value) {
        Write(childfile, record + linkoffset + member, &value, 4);
    }
    // A blank record created in the child file, its position in childptr.
    int32_t createblank() {
        std::memcpy(child, blankchild, static_cast<size_t>(childsize));
        create(childfile, childptr, child, childsize, childmiscoff);
        return *childptr;
    }
    // A blank record created in the child file with its place in the
    // parent's chain already in its link block, so that it is stored with
    // the links by the same write.
    int32_t createlinked(int32_t next, int32_t prev) {
        std::memcpy(child, blankchild, static_cast<size_t>(childsize));
        setlong(child, linkoffset, parentptr);
        setlong(child, linkoffset + 4, next);
        setlong(child, linkoffset + 8, prev);
        create(childfile, childptr, child, childsize, childmiscoff);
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
        const FileOperation operation;
        createblank();
        reclink(childfile, *childptr, childlink(), linkoffset, parentfile, parentptr, parentchain(),
                chainoffset);
        Write(childfile, *childptr, child, childsize);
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
        Write(childfile, *childptr, child, childsize);
        down();
        return;
    }
    const int32_t before = rows_[current_];
    int32_t pos;
    {
        const FileOperation operation;
        Write(childfile, *childptr, child, childsize);
        pos = createlinked(-1, before);
        const int32_t oldlast = last();
        setlong(parent, chainoffset + 4, pos);
        writelink(before, 4, pos);
        storechain(first(), oldlast);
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
    const int32_t limit = vnl::files::maxsteps(childfile, childsize);
    for (int32_t steps = 0; next() != -1; ++steps) {
        if (steps >= limit) vnl::files::damaged(childfile, "its chain of child records runs in a cycle");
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
        const FileOperation operation;
        Write(childfile, *childptr, child, childsize);
        const int32_t before = prev();
        const int32_t after = rows_[current_];
        pos = createlinked(after, before);
        const int32_t oldfirst = first();
        if (before == -1)
            setlong(parent, chainoffset, pos);
        else
            writelink(before, 4, pos);
        writelink(after, 8, pos);
        storechain(oldfirst, last());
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
        const FileOperation operation;
        const int32_t oldfirst = first(), oldlast = last();
        recunlink(childfile, *childptr, childlink(), linkoffset, parentfile, parentptr, parentchain(),
                  chainoffset);
        vnl_delete(childfile, *childptr, child, childmiscoff);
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
        if (editing()) {
            editfield();
        } else {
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
                    const FileOperation operation;
                    Write(childfile, *childptr, child, childsize);
                    Write(parentfile, parentptr, parent, parentsize);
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

extern "C" void scrolledit(int childfile, int32_t *childptr, void *child, int16_t linkoffset,
                           int16_t childsize, int parentfile, int32_t parentptr, void *parent,
                           int16_t chainoffset, int16_t parentsize, const void *blankchild,
                           int32_t childmiscoff, int16_t columns, void (*display)(void),
                           void (*editfield)(void), int16_t x, int16_t y, int16_t width, int16_t height) {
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
