/* files_layout.h - the C side of the record layout test (files_layout.c). */
#ifndef FILES_LAYOUT_H
#define FILES_LAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct layout_member {
    const char *record;
    const char *member;
    int offset;
};
/* Offsets as foffset gives them; ends with a null record name. */
extern const struct layout_member layout_members[];

/* Opens the five files of the rental shop in the current directory and
 * writes the blank headers of a fresh misc.dat. */
void layout_open(void);
/* Adds a customer and a video (keys from the prompts) and one transaction
 * linked under the customer. */
void layout_session(void);
/* Selects a video by the typed title and deletes it when answer is y or Y;
 * returns its position (-1 after Esc). */
int32_t layout_remove_video(const char *answer);
/* Unlinks the transaction from its customer and deletes it. */
void layout_drop_transaction(void);

#ifdef __cplusplus
}
#endif

#endif
