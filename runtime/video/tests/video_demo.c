/* video_demo.c - a small program on the screen library, for the end-to-end
 * tests: a menu whose items edit values, show the display characters, echo
 * key codes, ring the bell and stop the way the runtime stops on an error. */
#include <stdio.h>
#include <string.h>

#include "files.h"
#include "video.h"

short fieldno;

static int32_t number = 42;
static char name[10] = {'J', 'o', 'n', 'e', 's', ' ', ' ', ' ', ' ', ' '};
static uint16_t date = BLANKDATE;

static void waitkey(void) {
    printtext(30, 20, "Press any key to continue");
    cursor(56, 20);
    getkey();
}

static void editnumber(void) {
    printtext(10, 10, "Number");
    printint(30, 10, number, 6);
    editlong(&number, 6, 30, 10, DF_RETURN | DF_ESC);
    printtext(10, 12, "Stored");
    printint(30, 12, number, 6);
    waitkey();
}

static void editname(void) {
    printtext(10, 10, "Name");
    printstr(30, 10, name, 10);
    editstr(name, 10, 30, 10, DF_RETURN | DF_ESC);
    printtext(10, 12, "Stored");
    printstr(30, 12, name, 10);
    waitkey();
}

static void editthedate(void) {
    printtext(10, 10, "Date");
    printdate(30, 10, date);
    editdate(&date, 30, 10, DF_RETURN | DF_ESC);
    printtext(10, 12, "Stored");
    printdate(30, 12, date);
    waitkey();
}

/* Characters 128 to 255, 32 to a row, and a box. */
static void characters(void) {
    int c;
    for (c = 128; c < 256; c++)
        printchar((int16_t)(10 + (c - 128) % 32), (int16_t)(2 + (c - 128) / 32), (int16_t)c);
    drawbox(10, 8, 6, 3);
    waitkey();
}

/* The code of every key, one per row, until ESC. */
static void keycodes(void) {
    int16_t row = 0;
    int16_t key;
    char text[16];
    printtext(0, 0, "Keys:");
    do {
        cursor(0, 25);
        key = getkey();
        sprintf(text, "key %04X", (unsigned)(uint16_t)key);
        printtext((int16_t)(20 + (row / 24) * 12), (int16_t)(row % 24), text);
        row++;
    } while (key != 27);
}

static void bell(void) {
    beep();
    printtext(10, 10, "Rang");
    waitkey();
}

/* A read at position -1: the runtime's fatal stop. */
static void fail(void) {
    char buffer[4];
    printtext(10, 10, "About to fail");
    Read(miscfile, -1, buffer, 4);
}

static execmenuitem editing[] = {
    {"Number", 0, editnumber}, {"Name", 0, editname}, {"Date", 0, editthedate}, {0, 0, 0}};

static execmenuitem menu[] = {{"Editors", editing, 0}, {"Characters", 0, characters},
                              {"Keys", 0, keycodes},   {"Bell", 0, bell},
                              {"Fail", 0, fail},       {0, 0, 0}};

int main(void) {
    initvideo();
    execmenu(menu, -1, -1, 0, 0);
    return 0;
}
