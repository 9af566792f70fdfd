#include "solutions/nonStationarySolutionMDP.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <new>
#include <stdexcept>

#include "sets/zelvaneSet.h"
#include "util/cArray.h"

namespace {

// Releases every non-null row of a table of `rows` rows, then the table.
template <class T>
void releaseTable(T** table, int rows) {
  if (table == nullptr) return;
  for (int t = 0; t < rows; t++) free(table[t]);
  free(table);
}

// A table of `rows` null rows.
template <class T>
T** nullTable(int rows) {
  return zelvane::callocArray<T*>(rows);
}

template <class T>
void adoptTable(T**& table, T** given, int rows) {
  if (given == table) return;  // releasing it first would free what we adopt
  releaseTable(table, rows);
  table = given;
}

template <class T>
void adoptRow(T**& table, int rows, int t, T* given) {
  if (table == nullptr) table = nullTable<T>(rows);
  if (table[t] == given) return;
  free(table[t]);
  table[t] = given;
}

}  // namespace

// Rows are zero-filled: an entry a solver or setter never wrote then reads
// and prints as 0 rather than as whatever memory held.
nonStationarySolutionMDP::nonStationarySolutionMDP(int H, int n)
    : horizon(H), action(nullptr), value(nullptr) {
  // new[] only rejects a negative H by itself; a negative n with H = 0
  // would otherwise slip through.
  if (H < 0 || n < 0) throw std::bad_array_new_length();
  setSize(n);
  // The rows together are asked for once first: a system that cannot give
  // them all refuses now (std::bad_alloc), instead of granting small rows
  // one by one until the process is killed for want of memory (a horizon
  // of 2^31 - 1 steps over a few states).
  const size_t perStep = static_cast<size_t>(n) * (sizeof(int) + sizeof(double));
  if (perStep > 0 && static_cast<size_t>(H) > SIZE_MAX / perStep) throw std::bad_alloc();
  if (void* all = malloc(static_cast<size_t>(H) * perStep)) {
    free(all);
  } else if (static_cast<size_t>(H) * perStep > 0) {
    throw std::bad_alloc();
  }
  try {
    action = nullTable<int>(H);
    value = nullTable<double>(H);
    for (int t = 0; t < H; t++) {
      action[t] = zelvane::callocArray<int>(n);
      value[t] = zelvane::callocArray<double>(n);
    }
  } catch (...) {
    releaseTable(action, H);
    releaseTable(value, H);
    throw;
  }
}

nonStationarySolutionMDP::~nonStationarySolutionMDP() {
  releaseTable(action, horizon);
  releaseTable(value, horizon);
}

void nonStationarySolutionMDP::setAction(int** t) { adoptTable(action, t, horizon); }

void nonStationarySolutionMDP::setValue(double** t) { adoptTable(value, t, horizon); }

void nonStationarySolutionMDP::setActionAtStep(int t, int* p) {
  if (t < 0 || t >= horizon) throw std::out_of_range("nonStationarySolutionMDP: step out of range");
  adoptRow(action, horizon, t, p);
}

void nonStationarySolutionMDP::setValueAtStep(int t, double* p) {
  if (t < 0 || t >= horizon) throw std::out_of_range("nonStationarySolutionMDP: step out of range");
  adoptRow(value, horizon, t, p);
}

template <class T>
T* nonStationarySolutionMDP::row(T** table, int t) const {
  if (t < 0 || t >= horizon) throw std::out_of_range("nonStationarySolutionMDP: step out of range");
  return table != nullptr ? table[t] : nullptr;
}

template <class T>
T* nonStationarySolutionMDP::entry(T** table, int t, int s) const {
  T* r = row(table, t);
  if (r == nullptr) throw std::out_of_range("nonStationarySolutionMDP: no row at this step");
  if (s < 0 || s >= size) throw std::out_of_range("nonStationarySolutionMDP: state out of range");
  return r + s;
}

template int* nonStationarySolutionMDP::row(int**, int) const;
template double* nonStationarySolutionMDP::row(double**, int) const;
template int* nonStationarySolutionMDP::entry(int**, int, int) const;
template double* nonStationarySolutionMDP::entry(double**, int, int) const;

bool nonStationarySolutionMDP::hasRows(int t) const {
  return t >= 0 && t < horizon && action != nullptr && value != nullptr &&
         action[t] != nullptr && value[t] != nullptr;
}

// The base header, then the column legend (with the state column in the
// per-dimension listings).
void nonStationarySolutionMDP::writeLegend(bool byDim) {
  std::cout.precision(5);
  solutionMDP::writeSolution();
  std::cout << "#############################################" << std::endl;
  std::cout << "# Solution of the entered problem model:" << std::endl;
  std::cout << "# - column 1: index of the state " << std::endl;
  if (byDim) {
    std::cout << "# - column 2: State " << std::endl;
    std::cout << "# - column 3: Value function " << std::endl;
    std::cout << "# - column 4: Optimal action " << std::endl;
  } else {
    std::cout << "# - column 2: Value function " << std::endl;
    std::cout << "# - column 3: Optimal action " << std::endl;
  }
  std::cout << "#" << std::endl;
}

void nonStationarySolutionMDP::writeRows(int t, int indexWidth) {
  if (!hasRows(t)) return;
  for (int j = 0; j < size; j++)
    std::cout << std::setw(indexWidth) << j << "   " << value[t][j] << "   "
              << action[t][j] << std::endl;
}

// The states of S in runs along dimension d, each run followed by an empty
// line. The state itself is printed by the set on stdout while the rest
// goes through std::cout; the two stay in order because std::cout is kept
// synchronised with stdio.
void nonStationarySolutionMDP::writeRuns(int t, int d, zelvaneSet* S,
                                         int* buffer, const char* separator,
                                         int valueWidth) {
  if (S == nullptr) return;
  const bool rows = hasRows(t);
  S->firstState(buffer);
  S->firstStateOutDim(buffer, d);
  const int outer = S->cardinalOutDim(d);
  for (int o = 0; o < outer; o++) {
    S->firstStatebyDim(buffer, d);
    const int inner = S->cardinalbyDim(d);
    for (int k = 0; k < inner; k++) {
      const int idx = S->index(buffer);
      if (rows && idx >= 0 && idx < size) {
        std::cout << " etat : " << idx << " ";
        S->printState(stdout, buffer);
        std::cout << separator << std::setw(valueWidth) << value[t][idx]
                  << "   " << action[t][idx] << std::endl;
      }
      S->nextStatebyDim(buffer, d);
    }
    std::cout << std::endl;
    S->nextStateOutDim(buffer, d);
  }
}

void nonStationarySolutionMDP::writeSolution() {
  writeLegend(false);
  for (int t = 0; t < horizon; t++) {
    std::cout << std::endl;
    std::cout << "#############################################" << std::endl;
    std::cout << "--Step " << t << std::endl;
    writeRows(t, 5);
    std::cout << std::endl;
  }
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
}

void nonStationarySolutionMDP::writeSolutionAtStep(int t) {
  writeLegend(false);
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
  std::cout << "--Step " << t << std::endl;
  writeRows(t, 4);
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
}

namespace {
// A zero-filled state buffer for S (one int when S is null or has no
// dimension, so that it can always be released).
zelvane::cArray<int> stateBufferFor(zelvaneSet* S) {
  return zelvane::zeroedState(S != nullptr ? S->totNbDims() : 0);
}
}  // namespace

void nonStationarySolutionMDP::writeSolutionByDim(int d, zelvaneSet* S) {
  requireDimension(S, d);
  zelvane::cArray<int> buffer = stateBufferFor(S);
  writeLegend(true);
  for (int t = 0; t < horizon; t++) {
    std::cout << std::endl;
    std::cout << "#############################################" << std::endl;
    std::cout << "--Step " << t << std::endl;
    writeRuns(t, d, S, buffer.get(), "     ", 5);
    std::cout << std::endl;
  }
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
}

void nonStationarySolutionMDP::writeSolutionAtStepByDim(int t, int d,
                                                        zelvaneSet* S) {
  requireDimension(S, d);
  zelvane::cArray<int> buffer = stateBufferFor(S);
  writeLegend(true);
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
  std::cout << "--Step " << t << std::endl;
  writeRuns(t, d, S, buffer.get(), "    ", 4);
  std::cout << std::endl;
  std::cout << "#############################################" << std::endl;
}
