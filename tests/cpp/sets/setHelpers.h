#ifndef ZELVANE_TESTS_SETS_SETHELPERS_H
#define ZELVANE_TESTS_SETS_SETHELPERS_H

#include <cstdio>
#include <string>
#include <vector>

#include "sets/zelvaneSet.h"

using state = std::vector<int>;

// Runs f on a temporary stdio stream and returns what it wrote there: the
// sets print on a stream chosen by the caller, not only on stdout.
template <typename F>
std::string printedOn(F f) {
  FILE* file = tmpfile();
  if (file == nullptr) return "<no tmpfile>";
  f(file);
  fflush(file);
  rewind(file);
  std::string out;
  int c;
  while ((c = fgetc(file)) != EOF) out.push_back(static_cast<char>(c));
  fclose(file);
  return out;
}

// The states met by cardinal() steps from firstState; *after receives the
// state reached after them (the first state again for a proper walk).
inline std::vector<state> walk(zelvaneSet& set, state* after = nullptr) {
  state s(static_cast<size_t>(set.totNbDims()), 0);
  std::vector<state> seen;
  set.firstState(s.data());
  for (long k = 0; k < set.cardinal(); k++) {
    seen.push_back(s);
    set.nextState(s.data());
  }
  if (after != nullptr) *after = s;
  return seen;
}

#endif
