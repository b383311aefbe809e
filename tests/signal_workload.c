/* signal_workload.c - file operations without end on a terminal, for the
 * test that ends it with signals at random moments.
 *
 * Two record files in the current directory, laid out as a generated
 * program lays them out:
 *   item: indexed, 40-byte records: next, prev, 20-byte key, 12 bytes data;
 *         header at 0 in misc.dat (16 bytes)
 *   note: unindexed, 16-byte records: next, prev, 8 bytes data;
 *         header at 16 in misc.dat (12 bytes)
 *   tally: a table of one 12-byte record at 28 in misc.dat: the number of
 *         the last loop pass whose changes are written, and the numbers of
 *         live items and notes at that moment
 *   shelf: unindexed parent, 16-byte records: next, prev, entryfirst,
 *         entrylast; header at 40 in misc.dat (12 bytes)
 *   entry: unindexed child of shelf, 24-byte records: next, prev, shelfptr,
 *         shelfnext, shelfprev, 4 bytes data; header at 52 (12 bytes)
 *   list tally: a table of one 8-byte record at 64 in misc.dat: the numbers
 *         of live entries and shelves, written with the tally
 * Items are added with createindex, whose key prompt takes the prefilled
 * key with the RETURN that the test keeps typing, and removed with
 * deleteindex; notes are added with create and removed with delete. Every
 * pass ends by writing the tally; the key wait of createindex ends a unit of
 * change, after which the workload reports on descriptor 3 (if the test
 * opened it) the pass number that unit's tally holds: "N\n".
 * Some passes open the list editor on the entries of a shelf. Its field
 * editor is a key wait too: before it the workload writes both tallies as a
 * pass of their own, after it reports that pass ("N L\n"), then sets `dir`
 * to what the list editor does next (append, insert, delete, a move, or
 * leave), so that the RETURNs the test types become list operations.
 *
 * Usage: signal_workload SEED       work without end
 *        signal_workload recover    open the files (which completes or drops
 *                                   an interrupted unit) and end
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "video.h"

enum {
    KEYLEN = 20,
    ITEMSIZE = 40,
    NOTESIZE = 16,
    ITEMMISC = 0,
    NOTEMISC = 16,
    TALLYMISC = 28,
    TARGET = 300,
    SHELFSIZE = 16,
    ENTRYSIZE = 24,
    SHELFMISC = 40,
    ENTRYMISC = 52,
    LISTTALLYMISC = 64,
    CHAINOFF = 8, /* entryfirst, entrylast in a shelf */
    LINKOFF = 8,  /* shelfptr, shelfnext, shelfprev in an entry */
    DATAOFF = 20,
    SHELVES = 6,     /* shelves the list sessions spread over */
    LISTTARGET = 30, /* entries per shelf the choices keep near */
};

struct positions {
    int32_t *at;
    int count, room;
};

static void add(struct positions *p, int32_t pos) {
    if (p->count == p->room) {
        p->room = p->room ? 2 * p->room : 256;
        p->at = realloc(p->at, (size_t)p->room * sizeof *p->at);
        if (!p->at) abort();
    }
    p->at[p->count++] = pos;
}

static int32_t take(struct positions *p) {
    const int i = rand() % p->count;
    const int32_t pos = p->at[i];
    p->at[i] = p->at[--p->count];
    return pos;
}

static int32_t getlong(const unsigned char *b) {
    int32_t v;
    memcpy(&v, b, sizeof v);
    return v;
}

/* The live records of a file, by walking its chain from firstrecord. */
static void walk(int file, int32_t miscoff, int size, struct positions *p) {
    unsigned char header[12], record[ITEMSIZE];
    Read(miscfile, miscoff, header, 12);
    for (int32_t pos = getlong(header + 4); pos != -1; pos = getlong(record)) {
        Read(file, pos, record, size);
        add(p, pos);
    }
}

static int reporting; /* descriptor 3 is the test's pipe */

static void report(long pass, const char *where) {
    char line[32];
    if (!reporting) return;
    const int n = snprintf(line, sizeof line, "%ld%s\n", pass, where);
    if (write(3, line, (size_t)n) < 0) { /* nobody listens */
    }
}

/* What the main loop and the list editor's procedures share: the files,
 * what the tallies count, and the records the list editor works on. */
int16_t fieldno;
static int itemfile, notefile, shelffile, entryfile;
static struct positions items, notes, shelves;
static unsigned pass;     /* the number of the pass being made */
static long written = -1; /* the pass number in the last tally written */
static int entries;       /* live entries in all shelves */
static int othershelves;  /* live entries outside the shelf being edited */
static unsigned char shelf[SHELFSIZE], entry[ENTRYSIZE];
static int32_t shelfpos, entrypos;

static void writetally(void) {
    const int32_t tally[3] = {(int32_t)pass, items.count, notes.count};
    const int32_t listtally[2] = {entries, shelves.count};
    Write(miscfile, TALLYMISC, tally, sizeof tally);
    Write(miscfile, LISTTALLYMISC, listtally, sizeof listtally);
    written = (long)pass;
}

/* The entries in the chain of the shelf being edited, as the files (and the
 * writes not yet committed) hold it now. */
static int shelfentries(void) {
    unsigned char e[ENTRYSIZE];
    int count = 0;
    for (int32_t pos = getlong(shelf + CHAINOFF); pos != -1 && count <= 100000; ++count) {
        Read(entryfile, pos, e, ENTRYSIZE);
        pos = getlong(e + LINKOFF + 4);
    }
    return count;
}

static void showentry(void) {
    printint(0, -1, getlong(entry + DATAOFF), 10);
}

/* What the list editor does after the key: keeps each list near LISTTARGET
 * entries and now and then leaves it. */
static int16_t listchoice(int here) {
    const int r = rand() % 100;
    if (r < 15) return DIR_ESC;
    if (r < 30) return here > LISTTARGET ? DIR_DEL : DIR_RETURN; /* append at the end, else one down */
    if (r < 50) return here > LISTTARGET ? DIR_DEL : DIR_INS;
    if (r < 70) return here > 1 ? DIR_DEL : DIR_INS;
    static const int16_t moves[] = {DIR_UP,   DIR_UP,  DIR_DOWN, DIR_DOWN,
                                    DIR_HOME, DIR_END, DIR_PGUP, DIR_PGDN};
    return moves[r % 8];
}

/* The field edit procedure of the list editor: one key wait per call. */
static void editentry(void) {
    const int here = shelfentries();
    entries = othershelves + here;
    ++pass;
    writetally();
    int32_t value = getlong(entry + DATAOFF);
    editlong(&value, 10, 0, -1, DF_RETURN | DF_ESC);
    report(written, " L");
    value = (int32_t)pass;
    memcpy(entry + DATAOFF, &value, sizeof value);
    dir = listchoice(here);
}

/* A list session on one shelf, a new one while there are few. */
static void listsession(void) {
    if (shelves.count < SHELVES || rand() % 16 == 0) {
        memset(shelf, 0xFF, SHELFSIZE);
        create(shelffile, &shelfpos, shelf, SHELFSIZE, SHELFMISC);
        add(&shelves, shelfpos);
    } else {
        shelfpos = shelves.at[rand() % shelves.count];
        Read(shelffile, shelfpos, shelf, SHELFSIZE);
    }
    othershelves = entries - shelfentries();
    static const unsigned char blank[ENTRYSIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
    scrolledit(entryfile, &entrypos, entry, LINKOFF, ENTRYSIZE, shelffile, shelfpos, shelf, CHAINOFF,
               SHELFSIZE, blank, ENTRYMISC, 1, showentry, editentry, 0, 2, 80, 12);
    entries = othershelves + shelfentries();
}

int main(int argc, char **argv) {
    const int recovering = argc > 1 && strcmp(argv[1], "recover") == 0;
    struct stat st;
    reporting = fstat(3, &st) == 0 && S_ISFIFO(st.st_mode);
    srand(argc > 1 && !recovering ? (unsigned)atoi(argv[1]) : 1u);
    /* As a generated program does at start: the key waits end the units. */
    vnl_commit();
    itemfile = opencreate("item.dat");
    const int itemindex = opencreate("item.idx");
    notefile = opencreate("note.dat");
    shelffile = opencreate("shelf.dat");
    entryfile = opencreate("entry.dat");
    miscfile = open("misc.dat", O_RDWR);
    if (miscfile < 0) {
        miscfile = open("misc.dat", O_CREAT | O_TRUNC | O_RDWR, 0666);
        if (miscfile < 0) return 1;
        mblank4();
        mblank3();
        const int32_t zero[3] = {0, 0, 0};
        mwrite(zero, sizeof zero);
        mblank3();
        mblank3();
        mwrite(zero, 2 * sizeof zero[0]);
    }
    if (recovering) return 0;
    walk(itemfile, ITEMMISC, ITEMSIZE, &items);
    walk(notefile, NOTEMISC, NOTESIZE, &notes);
    walk(shelffile, SHELFMISC, SHELFSIZE, &shelves);
    struct positions all = {0};
    walk(entryfile, ENTRYMISC, ENTRYSIZE, &all);
    entries = all.count;
    initvideo();

    const unsigned serial = (unsigned)getpid() % 1000000u;
    unsigned char item[ITEMSIZE], note[NOTESIZE];
    int32_t start[3];
    Read(miscfile, TALLYMISC, start, sizeof start); /* pass numbers go on from the last run */
    for (pass = (unsigned)start[0] + 1;; ++pass) {
        const unsigned n = pass;
        const int r = rand() % 100;
        /* The first operation waits for a key, as the test expects. */
        if (written < 0 || r < 40 || (r < 70 && items.count < TARGET)) {
            memset(item, 0xFF, 8);
            memset(item + 8, ' ', ITEMSIZE - 8);
            char key[KEYLEN + 1];
            snprintf(key, sizeof key, "%c%c%c%c%c%c-%06u-%06u", 'a' + rand() % 26, 'a' + rand() % 26,
                     'a' + rand() % 26, 'a' + rand() % 26, 'a' + rand() % 26, 'a' + rand() % 26, serial,
                     n % 1000000u);
            memcpy(item + 8, key, KEYLEN);
            int32_t pos;
            createindex(itemfile, &pos, item, ITEMSIZE, ITEMMISC, (char *)item + 8, KEYLEN, itemindex, 0, 0,
                        DF_RETURN | DF_ESC);
            if (written >= 0) report(written, "");
            if (pos < 0) continue;
            memcpy(item + 28, &n, sizeof n);
            Write(itemfile, pos, item, ITEMSIZE);
            add(&items, pos);
        } else if (r < 70) {
            const int32_t pos = take(&items);
            Read(itemfile, pos, item, ITEMSIZE);
            deleteindex(itemfile, pos, item, ITEMMISC, (char *)item + 8, KEYLEN, itemindex);
        } else if (r < 78 || notes.count < 50) {
            memset(note, 0xFF, 8);
            memcpy(note + 8, &n, sizeof n);
            memset(note + 12, 0, 4);
            int32_t pos;
            create(notefile, &pos, note, NOTESIZE, NOTEMISC);
            add(&notes, pos);
        } else if (r < 92) {
            const int32_t pos = take(&notes);
            Read(notefile, pos, note, NOTESIZE);
            delete (notefile, pos, note, NOTEMISC);
        } else {
            listsession();
        }
        writetally();
    }
}
