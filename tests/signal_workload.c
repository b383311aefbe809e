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
 * Items are added with createindex, whose key prompt takes the prefilled
 * key with the RETURN that the test keeps typing, and removed with
 * deleteindex; notes are added with create and removed with delete. Every
 * pass ends by writing the tally; the key wait of createindex ends a unit of
 * change, after which the workload reports on descriptor 3 (if the test
 * opened it) the pass number that unit's tally holds: "N\n".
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

enum { KEYLEN = 20, ITEMSIZE = 40, NOTESIZE = 16, ITEMMISC = 0, NOTEMISC = 16, TALLYMISC = 28, TARGET = 300 };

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

static void report(long pass) {
    char line[32];
    if (!reporting) return;
    const int n = snprintf(line, sizeof line, "%ld\n", pass);
    if (write(3, line, (size_t)n) < 0) { /* nobody listens */
    }
}

int main(int argc, char **argv) {
    const int recovering = argc > 1 && strcmp(argv[1], "recover") == 0;
    struct stat st;
    reporting = fstat(3, &st) == 0 && S_ISFIFO(st.st_mode);
    srand(argc > 1 && !recovering ? (unsigned)atoi(argv[1]) : 1u);
    /* As a generated program does at start: the key waits end the units. */
    vnl_commit();
    const int itemfile = opencreate("item.dat");
    const int itemindex = opencreate("item.idx");
    const int notefile = opencreate("note.dat");
    miscfile = open("misc.dat", O_RDWR);
    if (miscfile < 0) {
        miscfile = open("misc.dat", O_CREAT | O_TRUNC | O_RDWR, 0666);
        if (miscfile < 0) return 1;
        mblank4();
        mblank3();
        const int32_t zero[3] = {0, 0, 0};
        mwrite(zero, sizeof zero);
    }
    if (recovering) return 0;
    struct positions items = {0}, notes = {0};
    walk(itemfile, ITEMMISC, ITEMSIZE, &items);
    walk(notefile, NOTEMISC, NOTESIZE, &notes);
    initvideo();

    const unsigned serial = (unsigned)getpid() % 1000000u;
    unsigned char item[ITEMSIZE], note[NOTESIZE];
    long written = -1; /* the pass number in the last tally written */
    int32_t start[3];
    Read(miscfile, TALLYMISC, start, sizeof start); /* pass numbers go on from the last run */
    for (unsigned n = (unsigned)start[0] + 1;; ++n) {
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
            if (written >= 0) report(written);
            if (pos < 0) continue;
            memcpy(item + 28, &n, sizeof n);
            Write(itemfile, pos, item, ITEMSIZE);
            add(&items, pos);
        } else if (r < 70) {
            const int32_t pos = take(&items);
            Read(itemfile, pos, item, ITEMSIZE);
            deleteindex(itemfile, pos, item, ITEMMISC, (char *)item + 8, KEYLEN, itemindex);
        } else if (r < 85 || notes.count < 50) {
            memset(note, 0xFF, 8);
            memcpy(note + 8, &n, sizeof n);
            memset(note + 12, 0, 4);
            int32_t pos;
            create(notefile, &pos, note, NOTESIZE, NOTEMISC);
            add(&notes, pos);
        } else {
            const int32_t pos = take(&notes);
            Read(notefile, pos, note, NOTESIZE);
            delete (notefile, pos, note, NOTEMISC);
        }
        const int32_t tally[3] = {(int32_t)n, items.count, notes.count};
        Write(miscfile, TALLYMISC, tally, sizeof tally);
        written = (long)n;
    }
}
