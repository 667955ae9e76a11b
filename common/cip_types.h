#pragma once

// The CIP elementary data types, as an EDS file names them by code: the one table of their
// names and sizes.
namespace cip {

struct Type {
  int code;
  const char* name;
  int size;  // in bytes; 0 for the strings and paths, whose size varies
};

inline constexpr Type types[] = {
    {0xC1, "BOOL", 1},    {0xC2, "SINT", 1},         {0xC3, "INT", 2},
    {0xC4, "DINT", 4},    {0xC5, "LINT", 8},         {0xC6, "USINT", 1},
    {0xC7, "UINT", 2},    {0xC8, "UDINT", 4},        {0xC9, "ULINT", 8},
    {0xCA, "REAL", 4},    {0xCB, "LREAL", 8},        {0xCC, "STIME", 4},
    {0xCD, "DATE", 2},    {0xCE, "TIME_OF_DAY", 4},  {0xCF, "DATE_AND_TIME", 6},
    {0xD0, "STRING", 0},  {0xD1, "BYTE", 1},         {0xD2, "WORD", 2},
    {0xD3, "DWORD", 4},   {0xD4, "LWORD", 8},        {0xD5, "STRING2", 0},
    {0xD6, "FTIME", 4},   {0xD7, "LTIME", 8},        {0xD8, "ITIME", 2},
    {0xD9, "STRINGN", 0}, {0xDA, "SHORT_STRING", 0}, {0xDB, "TIME", 4},
    {0xDC, "EPATH", 0},   {0xDD, "ENGUNIT", 2},      {0xDE, "STRINGI", 0},
};

// Whether the codes of `types` run from the first without a gap, which typeOf() looks up by.
constexpr bool codesRunOn() {
  for (const Type& type : types)
    if (type.code != types[0].code + (&type - types)) return false;
  return true;
}
static_assert(codesRunOn(), "typeOf() finds a type at its code's distance from the first");

// The type of `code`; null when it names none.
constexpr const Type* typeOf(long long code) {
  constexpr long long count = sizeof types / sizeof types[0];
  if (code < types[0].code || code >= types[0].code + count) return nullptr;
  return &types[code - types[0].code];
}

}  // namespace cip
