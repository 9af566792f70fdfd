#ifndef ZELVANE_TESTS_RESIDENT_H
#define ZELVANE_TESTS_RESIDENT_H

#include <unistd.h>

#include <cstdio>

// Resident bytes of the process (from /proc/self/statm), or -1 where that
// cannot be read.
inline long long residentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = fscanf(statm, "%ld %ld", &pages, &resident);
  fclose(statm);
  return read == 2 ? static_cast<long long>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

#endif
