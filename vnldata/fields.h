// fields.h - one field of a record as text and back: numbers, dates and
// decimals as the program shows them, text in UTF-8 from the screen's code
// page.
#pragma once

#include <cstdint>
#include <string>

#include "filelayout.h"

namespace vnl::data {

using layout::Field;
using layout::File;

// The key of an indexed file as a text field.
Field keyfield(const File &f);

// The field's value in the record as text: text without its trailing blanks.
std::string decode(const Field &d, const uint8_t *record);

// Stores text into the field; false with the reason when the text is no value
// of the field (not a number, a date, too long for the field or its digits).
// With `truncate`, a text too long is cut and a number too wide is refused.
bool encode(const Field &d, const std::string &text, uint8_t *record, std::string &why);

// A blank record: chain and link members -1, text blank, numbers 0, dates
// the blank date.
void blankrecord(const File &f, uint8_t *record);

// Whether an int field's value has at most its declared digits, a float's
// integer part at most its width.
bool fitsdigits(const Field &d, const uint8_t *record);

}  // namespace vnl::data
