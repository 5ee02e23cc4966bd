// Text helpers on caller-owned NUL-terminated buffers: fixed-width RINEX line
// normalisation, table look-ups, cutting, splitting, trimming and case.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace felmar {

void fillobs(char* line, int nobs, int itemlen, double ver);
void filleph(char* line, double ver);
int pointer_string(int row, const std::string* string_array, const std::string& string);
int pointer_charstr(int row, int col, const char* string_array, const char* string);
int index_string(const char* src, char key);
char* substringEx(char* dest, const char* src, int start, int length);
char* left_justify_string(char* string);
char* toUpper(char* str);
char* toLower(char* str);
bool isUpperLetter(char c);
void findkey(std::ifstream& in, const char* keyword, const char* sinex_bloc, char* value);
char* trim(char* pStr);
int len_trim(const char* pStr);
// A number read from a file field as an int: truncated toward zero, NaN as 0,
// and clamped to the int range (a corrupt field must not overflow).
int field_int(double v);
// One line of a text file without its end (and a carriage return before it);
// a longer line keeps its first max characters and the rest is consumed.
// False at the end of the file.
bool read_capped_line(std::FILE* fp, std::string& line, size_t max);
// Splits line (changed in place; needs two spare bytes) into cells of width
// len_cell in the table cell. Begin/end characters ' ' mean the whole line.
void split_string(bool lnoempty, char* line, char cbeg, char cend, char separator, int* nword, char* cell,
                  int len_cell);

}  // namespace felmar
