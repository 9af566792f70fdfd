#include "solutions/feedbackQValueMDP.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace {

// The generator's maximum as the draws are scaled by it; written out rather
// than taken from RAND_MAX so the choice rules stay the same everywhere.
const double kRandScale = 2147483647.0;
const int kRandTop = 2147483647;

void writeText(const char* text) { fwrite(text, 1, strlen(text), stdout); }

}  // namespace

// The table is zero-filled so that an entry read before being set gives 0.0
// rather than whatever the allocator left there.
feedbackQValueMDP::feedbackQValueMDP(int states, int actions)
    : nbStates(states), nbActions(actions), qValue(nullptr) {
  if (states < 0) throw std::bad_array_new_length();
  if (states > 0 && actions < 0) throw std::bad_array_new_length();
  qValue = new double*[states];
  int built = 0;
  try {
    for (; built < states; built++) qValue[built] = new double[actions]();
  } catch (...) {
    for (int s = 0; s < built; s++) delete[] qValue[s];
    delete[] qValue;
    throw;
  }
  srand(time(NULL));
}

feedbackQValueMDP::~feedbackQValueMDP() {
  for (int s = 0; s < nbStates; s++) delete[] qValue[s];
  delete[] qValue;
}

void feedbackQValueMDP::writeQValue() {
  writeText("#############################################\n");
  writeText("# - column 1: index of the state\n");
  writeText("# - column 2: index of the action \n");
  writeText("# - column 3: Value\n");
  writeText("#\n");
  for (int s = 0; s < nbStates; s++) {
    for (int a = 0; a < nbActions; a++) {
      fprintf(stdout, "%d %d\t %10.6f", s, a, qValue[s][a]);
      fputc('\n', stdout);
    }
  }
  writeText("#############################################\n");
}

void feedbackQValueMDP::reset() { srand(time(NULL)); }

int feedbackQValueMDP::epsilonGreedy(int s, double epsilon) {
  if (nbActions <= 0) return -1;
  const double* row = rowOf(s);
  int greedy = 0;
  double best = row[0];
  for (int a = 1; a < nbActions; a++) {
    if (row[a] > best) {
      greedy = a;
      best = row[a];
    }
  }
  double u = rand() / kRandScale;
  if (1.0 - epsilon >= u) return greedy;
  // With a single action there is no other action to explore: drawing until
  // the draw differs from the greedy one would never end, so the only
  // action is returned.
  if (nbActions == 1) return greedy;
  int a;
  do {
    int r = rand();
    a = (r == kRandTop) ? 0 : (int)(nbActions * (r / kRandScale));
  } while (a == greedy);
  return a;
}

int feedbackQValueMDP::boltzmann(int s, double temperature) {
  if (nbActions <= 0) return -1;
  const double* row = rowOf(s);
  // Small rows, the usual case in learning loops, keep their weights on the
  // stack; larger ones get a heap array for the duration of the call.
  const int kLocal = 64;
  double local[kLocal];
  std::unique_ptr<double[]> heap;
  double* weight = local;
  if (nbActions > kLocal) {
    heap.reset(new double[nbActions]);
    weight = heap.get();
  }
  double sum = 0.0;
  for (int a = 0; a < nbActions; a++) {
    weight[a] = exp(-row[a] / temperature);
    sum += weight[a];
  }
  double u = rand() / kRandScale;
  // When the weights underflow to 0 or overflow to infinity the shares are
  // NaN, u > c fails at once and action 0 is chosen.
  double c = weight[0] / sum;
  int a = 0;
  while (u > c && a < nbActions - 1) {
    a++;
    c += weight[a] / sum;
  }
  return a;
}
