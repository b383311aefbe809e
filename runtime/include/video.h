/* video.h - the 80x25 text screen, the keyboard, field editors, menus and
 * the scrolling list editor.
 *
 * Included by generated C programs (valid C11) and by the C++ runtime.
 * The screen is a grid of 80 x 25 cells (character in the low byte,
 * attribute in the high byte), addressed column first; a row of -1 means the
 * current row, the row of the last write (kept inside the library). Interactive routines leave the direction
 * code of the key that ended them in `dir`.
 *
 * `beep` is the name generated programs call; the library exports it as
 * vnl_beep so that it never replaces the terminal library's own function.
 */
#ifndef VNL_VIDEO_H
#define VNL_VIDEO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Direction codes, in this order, and their flags (1 << code). */
#define DIR_RETURN 0
#define DIR_ESC 1
#define DIR_UP 2
#define DIR_DOWN 3
#define DIR_LEFT 4
#define DIR_RIGHT 5
#define DIR_PGUP 6
#define DIR_PGDN 7
#define DIR_HOME 8
#define DIR_END 9
#define DIR_INS 10
#define DIR_DEL 11

#define DF_RETURN 0x001
#define DF_ESC 0x002
#define DF_UP 0x004
#define DF_DOWN 0x008
#define DF_LEFT 0x010
#define DF_RIGHT 0x020
#define DF_PGUP 0x040
#define DF_PGDN 0x080
#define DF_HOME 0x100
#define DF_END 0x200
#define DF_INS 0x400
#define DF_DEL 0x800

/* Packed date: day bits 0-4, month bits 5-8, two-digit year bits 9-15.
 * The blank date is 01.01.80. */
#define BLANKDATE 0xA021

/* Key codes of the keys without a character: scan code times 256. */
#define KC_UP 0x4800
#define KC_DOWN 0x5000
#define KC_LEFT 0x4B00
#define KC_RIGHT 0x4D00
#define KC_PGUP 0x4900
#define KC_PGDN 0x5100
#define KC_HOME 0x4700
#define KC_END 0x4F00
#define KC_INS 0x5200
#define KC_DEL 0x5300
#define KC_F1 0x3B00
#define KC_F10 0x4400

/* Direction code of the last key translation (-1: none). */
extern int16_t dir;
/* Column being edited by the list editor; defined by the program. */
extern int16_t fieldno;

/* --- screen and keyboard --- */
void initvideo(void);
void printstr(int16_t x, int16_t y, const char *text, int16_t length);
void printint(int16_t x, int16_t y, int32_t value, int16_t width);
void printfloat(int16_t x, int16_t y, double value, int16_t width, int16_t decimals);
void printdate(int16_t x, int16_t y, uint16_t date);
void sprintint(char *buffer, int32_t value, int16_t width);
void sprintfloat(char *buffer, double value, int16_t width, int16_t decimals);
void sprintdate(char *buffer, uint16_t date);
/* The same texts into a buffer of size characters: what does not fit is cut
 * off, and the terminating null is written only when there is room for it. */
void sprintintn(char *buffer, int size, int32_t value, int16_t width);
void sprintfloatn(char *buffer, int size, double value, int16_t width, int16_t decimals);
void sprintdaten(char *buffer, int size, uint16_t date);
void cursor(int16_t x, int16_t y);
int16_t getkey(void);

void printtext(int16_t x, int16_t y, const char *text);
void fillchar(int16_t x, int16_t y, int16_t count, int16_t character);
void printchar(int16_t x, int16_t y, int16_t character);
void drawbox(int16_t x, int16_t y, int16_t width, int16_t height);
uint16_t *saverect(int16_t x, int16_t y, int16_t width, int16_t height);
void restorerect(int16_t x, int16_t y, int16_t width, int16_t height, uint16_t *buffer);
void scrollup(int16_t x, int16_t y, int16_t width, int16_t height);
void scrolldown(int16_t x, int16_t y, int16_t width, int16_t height);
void vnl_beep(void);
#define beep vnl_beep
void *safealloc(uint32_t size);
int16_t keydir(int16_t key, int16_t flags);

/* --- field editors --- */
void editstr(char *field, int16_t length, int16_t x, int16_t y, int16_t flags);
void editbyte(signed char *value, int16_t width, int16_t x, int16_t y, int16_t flags);
void editshort(int16_t *value, int16_t width, int16_t x, int16_t y, int16_t flags);
void editlong(int32_t *value, int16_t width, int16_t x, int16_t y, int16_t flags);
void editfloat(double *value, int16_t width, int16_t decimals, int16_t x, int16_t y, int16_t flags);
void editdate(uint16_t *value, int16_t x, int16_t y, int16_t flags);

/* --- packed dates --- */
uint16_t parsedate(const char *text);
int16_t validdate(uint16_t date);
/* makedate takes the day, the month and the year, in that order. */
uint16_t makedate(int32_t day, int32_t month, int32_t year);
int16_t dateday(uint16_t date);
int16_t datemonth(uint16_t date);
int16_t dateyear(uint16_t date);
uint16_t atodate(const char *text);

/* --- conversions and arithmetic of generated expressions --- */
/* atoi, atof and atodate of a text of size characters, which need not end
 * in a blank or a null: nothing after the text is read. */
int32_t atoin(const char *text, int size);
double atofn(const char *text, int size);
uint16_t atodaten(const char *text, int size);

/* A computed length of a text of size characters, kept within 0..size. */
static inline int16_t textlength(double length, int size) {
    if (!(length > 0)) return 0;
    return (int16_t)(length < size ? (int)length : size);
}

/* Integer division and remainder without a trap: x / 0 is 0 and x % 0 is x
 * (so x == (x / y) * y + x % y still holds), and x / -1 wraps like every
 * other integer result. */
static inline int32_t vnldiv(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return (int32_t)(0u - (uint32_t)a);
    return a / b;
}

static inline int32_t vnlmod(int32_t a, int32_t b) {
    if (b == 0) return a;
    if (b == -1) return 0;
    return a % b;
}

/* --- menus --- */
typedef struct execmenuitem {
    const char *text; /* null ends the table */
    const struct execmenuitem *submenu;
    void (*procedure)(void);
} execmenuitem;

void execmenu(const execmenuitem *table, int16_t x, int16_t y, int16_t width, int16_t height);

/* --- list editor over the child records of one parent --- */
void scrolledit(int childfile, int32_t *childptr, void *child, int linkoffset, int childsize, int parentfile,
                int32_t parentptr, void *parent, int chainoffset, int parentsize, const void *blankchild,
                int32_t childmiscoff, int16_t columns, void (*display)(void), void (*editfield)(void),
                int16_t x, int16_t y, int16_t width, int16_t height);

#ifdef __cplusplus
}
#endif

#endif
