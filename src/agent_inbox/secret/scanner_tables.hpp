// Unicode character classes of the secret scanner, and the letters and
// numbers of monogram avatars (generated tables in scanner_tables.cpp, made
// by tools/gen_scanner_tables.py).
#pragma once

namespace zelk::inbox::scan {

// General category Nd: any script's decimal digits.
bool is_decimal_digit(char32_t c);

// Unicode's word characters (letters and other alphabetic characters,
// marks, decimal digits, connector punctuation, ZWNJ and ZWJ).
bool is_word_char(char32_t c);

// General categories L and N: any script's letters and numbers.
bool is_letter_or_number(char32_t c);

// The simple lower-case mapping; a character without one maps to itself.
char32_t to_lower(char32_t c);

}  // namespace zelk::inbox::scan
