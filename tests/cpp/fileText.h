#ifndef ZELVANE_TESTS_FILETEXT_H
#define ZELVANE_TESTS_FILETEXT_H

#include <cstdio>
#include <string>

// The text that f(stream) writes to a fresh temporary stream.
template <typename F>
std::string fileText(F f) {
  FILE* stream = tmpfile();
  f(stream);
  fflush(stream);
  std::string text;
  rewind(stream);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  fclose(stream);
  return text;
}

#endif
