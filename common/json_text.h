// JSON text for the tools' reports.
#pragma once

#include <cstdio>

// A JSON string. A file name is any bytes: each byte that is not part of
// well-formed UTF-8 comes out as U+FFFD, so that every line stays valid
// JSON; the return tells whether any did.
bool put_json_string(std::FILE *out, const char *text);

// "key": name; a name that is not UTF-8 has its bytes under key_bytes
// too, in hex, since U+FFFD alone would not tell it apart.
void put_json_name(std::FILE *out, const char *key, const char *name);
