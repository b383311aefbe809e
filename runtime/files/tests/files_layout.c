/* The rental shop's three record types as a generated program has them once
 * built for this platform (32-bit positions, 2-byte packing), used from C
 * through files.h the way generated code calls it. */
#include <stdint.h>
#include <string.h>

#include "files.h"
#include "files_layout.h"
#include "video.h"

/* Generated code passes the addresses of link members of packed records;
 * the library reads and writes them bytewise. */
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"

#pragma pack(2)
typedef struct {
    /* The two chain links lead each of the three record types. */
    int32_t next;
    int32_t prev;

    char title[20];

    uint16_t released;
    /* Lies at offset 30, which is even but no multiple of 8; with natural alignment it would move
       to 32 and every later member with it. */
    double charge;
    signed char instock;
    signed char copies;
    char category[20];
} VnlRecord_video;

typedef struct {
    int32_t next;
    int32_t prev;

    char account[20];

    /* The head and tail of the customer's list of transactions. reclink and recunlink get the
       address and offset of the first only, so the second must follow it directly. */
    int32_t transactionfirst;
    int32_t transactionlast;

    char address3[20];
    char address2[20];
    char address1[20];
    char fullname[20];
} VnlRecord_customer;

typedef struct {
    int32_t next;
    int32_t prev;

    /* The owner's position and the links to the neighbours under the same owner. Only customerptr
       is passed on, so these three must stay adjacent and in this order. */
    int32_t customerptr;
    int32_t customernext;
    int32_t customerprev;

    char kind[1];
    /* Begins at 22: kind takes byte 20, and the 2-byte packing leaves byte 21 as padding. */
    uint16_t transdate;
    char film[20];
} VnlRecord_transaction;
#pragma pack()

/* A changed size would shift each record after the first in an existing data file, so it has to
   fail at compile time. The video adds up as 8 + 20 + 2 + 8 + 1 + 1 + 20 = 60. */
_Static_assert(sizeof(VnlRecord_video) == 60, "video record");
_Static_assert(sizeof(VnlRecord_customer) == 116, "customer record");
_Static_assert(sizeof(VnlRecord_transaction) == 44, "transaction record");

/* Each text has exactly as many characters as its field, so C drops the terminating null and the
   fields are pure blanks. They must not be used as C strings. */
static VnlRecord_video video,
    blankvideo = {-1, -1, "                    ", 0xA021, 0, 0, 0, "                    "};
/* Links start at -1, meaning none, because 0 is the position of a real record. */
static VnlRecord_customer customer, blankcustomer = {-1,
                                                     -1,
                                                     "                    ",
                                                     -1,
                                                     -1,
                                                     "                    ",
                                                     "                    ",
                                                     "                    ",
                                                     "                    "};
static VnlRecord_transaction transaction,
    blanktransaction = {-1, -1, -1, -1, -1, " ", 0xA021, "                    "};
static int videofile, videoindexfile, customerfile, customerindexfile, transactionfile;
/* Positions are kept between calls: layout_drop_transaction relies on the customer and transaction
   that layout_session left here. */
static int32_t videoptr, customerptr, transactionptr;

/* Byte offsets of the headers in misc.dat. The transaction file has no index and needs three
   links, 12 bytes; the customer and video headers have a fourth for free index pages, 16 bytes
   each, so they begin at 12 and 28 and end at 44. */
#define transactionmiscoff 0
#define customermiscoff 12
#define videomiscoff 28

/* foffset takes the record variable or the record type alike. */
const struct layout_member layout_members[] = {
    {"video", "title", foffset(video, title)},
    {"video", "released", foffset(video, released)},
    {"video", "charge", foffset(video, charge)},
    {"video", "instock", foffset(video, instock)},
    {"video", "copies", foffset(VnlRecord_video, copies)},
    {"video", "category", foffset(video, category)},
    {"customer", "account", foffset(customer, account)},
    {"customer", "transactionfirst", foffset(customer, transactionfirst)},
    {"customer", "transactionlast", foffset(customer, transactionlast)},
    {"customer", "address3", foffset(customer, address3)},
    {"customer", "address2", foffset(customer, address2)},
    {"customer", "address1", foffset(customer, address1)},
    {"customer", "fullname", foffset(VnlRecord_customer, fullname)},
    {"transaction", "customerptr", foffset(transaction, customerptr)},
    {"transaction", "customernext", foffset(transaction, customernext)},
    {"transaction", "customerprev", foffset(transaction, customerprev)},
    {"transaction", "kind", foffset(transaction, kind)},
    {"transaction", "transdate", foffset(transaction, transdate)},
    {"transaction", "film", foffset(VnlRecord_transaction, film)},
    {0, 0, 0},
};

void layout_open(void) {
    transactionfile = opencreate("transaction.dat");
    customerfile = opencreate("customer.dat");
    customerindexfile = opencreate("customer.idx");
    videofile = opencreate("video.dat");
    videoindexfile = opencreate("video.idx");
    /* Must be open before the blank headers are written. These follow in the order of the offsets
       above, three links and then twice four; another order would put the customer or video header
       in the wrong place. */
    miscfile = opencreate("misc.dat");
    mblank3();
    mblank4();
    mblank4();
}

/* Add a customer and a video, enter one transaction for the customer. */
void layout_session(void) {
    /* Clears what an earlier session left in the buffer, both the links and the blanks behind the
       key about to be typed. */
    customer = blankcustomer;
    createindex(customerfile, &customerptr, &customer, sizeof customer, customermiscoff, customer.account, 20,
                customerindexfile, 30, 5, 3);
    /* The remaining members are filled in after createindex, which has set the links in the same
       buffer; the write that follows stores both together. */
    memcpy(customer.fullname, "Ann Smith           ", 20);
    Write(customerfile, customerptr, &customer, sizeof customer);

    video = blankvideo;
    createindex(videofile, &videoptr, &video, sizeof video, videomiscoff, video.title, 20, videoindexfile, 30,
                5, 3);
    /* 2.5 is exact in binary, so a reader may compare it with ==. */
    video.charge = 2.5;
    video.copies = 3;
    video.instock = 2;
    video.released = 0x1E6F;
    memcpy(video.category, "Science Fiction     ", 20);
    Write(videofile, videoptr, &video, sizeof video);

    transaction = blanktransaction;
    /* The transaction needs a position before it can be linked, since the customer's list stores
       positions. */
    create(transactionfile, &transactionptr, &transaction, sizeof transaction, transactionmiscoff);
    /* Sets the links in both buffers, here 0 for the head and tail of the customer's list, so both
       records are written afterwards. Writing the customer only before this call would lose the
       link. */
    reclink(transactionfile, transactionptr, &transaction.customerptr, foffset(transaction, customerptr),
            customerfile, customerptr, &customer.transactionfirst, foffset(customer, transactionfirst));
    memcpy(transaction.film, "Alien               ", 20);
    transaction.kind[0] = 'R';
    transaction.transdate = 0x1E6F;
    Write(transactionfile, transactionptr, &transaction, sizeof transaction);
    Write(customerfile, customerptr, &customer, sizeof customer);
}

/* Select the video by a typed title and remove it if the answer is y. */
int32_t layout_remove_video(const char *answer) {
    video = blankvideo;
    /* On success the buffer holds the stored record, with its links and its key as first spelled,
       which is what deleteindex needs. */
    select(videofile, videoindexfile, &videoptr, &video, sizeof video, video.title, 20, 30, 5, 3);
    /* Esc leaves videoptr as it was, perhaps at a valid record, so -1 is returned explicitly. */
    if (dir == DIR_ESC) return -1;
    /* Only the first character counts and its case does not matter. With any other answer the
       video stays, and its position is still returned. */
    if (memicmp(answer, "Y", 1) == 0)
        deleteindex(videofile, videoptr, &video, videomiscoff, video.title, 20, videoindexfile);
    return videoptr;
}

/* Drop the transaction from the customer and delete it. */
void layout_drop_transaction(void) {
    /* Both records are read again because the unlinking works on the links in the buffers, which
       may be older than those on disk. */
    Read(transactionfile, transactionptr, &transaction, sizeof transaction);
    Read(customerfile, customerptr, &customer, sizeof customer);
    recunlink(transactionfile, transactionptr, &transaction.customerptr, foffset(transaction, customerptr),
              customerfile, customerptr, &customer.transactionfirst, foffset(customer, transactionfirst));
    Write(customerfile, customerptr, &customer, sizeof customer);
    /* Comes after the unlinking, or the customer's list would still lead to a record on the free
       list. */
    delete (transactionfile, transactionptr, &transaction, transactionmiscoff);
}
