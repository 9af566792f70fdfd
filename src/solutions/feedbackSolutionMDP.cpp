#include "solutions/feedbackSolutionMDP.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "sets/zelvaneSet.h"
#include "util/cArray.h"

feedbackSolutionMDP::feedbackSolutionMDP()
    : action(nullptr), value(nullptr), avgCost(0.0), indAvg(false) {}

feedbackSolutionMDP::~feedbackSolutionMDP() {
  if (action != nullptr) free(action);
  if (value != nullptr) free(value);
}

// Arrays held before are deliberately kept alive rather than freed: the
// getters hand out the owned arrays themselves, so a caller may still hold
// them, and freeing here would leave that caller with a dangling pointer.
// A negative n installs empty arrays and lists no rows.
void feedbackSolutionMDP::initVectors(int n) {
  size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  int* newAction = static_cast<int*>(calloc(count, sizeof(int)));
  double* newValue = static_cast<double*>(calloc(count, sizeof(double)));
  if (count > 0 && (newAction == nullptr || newValue == nullptr)) {
    free(newAction);
    free(newValue);
    throw std::bad_alloc();
  }
  size = n;
  action = newAction;
  value = newValue;
}

// Without a value array there is nothing to reset, so nothing is written.
void feedbackSolutionMDP::resetValue() {
  if (size <= 0 || value == nullptr) return;
  for (int i = 0; i < size; i++) value[i] = 0.0;
}

void feedbackSolutionMDP::setAction(int* actions) { action = actions; }

int* feedbackSolutionMDP::getAction() { return action; }

void feedbackSolutionMDP::setValue(double* values) { value = values; }

double* feedbackSolutionMDP::getValue() { return value; }

void feedbackSolutionMDP::setAvgCost(double c) { avgCost = c; }

double feedbackSolutionMDP::getAvgCost() { return avgCost; }

void feedbackSolutionMDP::setIndAvg(bool on) { indAvg = on; }

// A solution given a size but not (yet) both arrays lists no rows instead
// of reading through a null pointer.
void feedbackSolutionMDP::writeSolution() {
  solutionMDP::writeSolution();
  fputs("#############################################\n", stdout);
  if (indAvg)
    printf("# Average Cost (only significant for average models) : %10.6f\n",
           avgCost);
  fputs("# Solution of the entered problem model:\n", stdout);
  fputs("# - column 1: index of the state\n", stdout);
  fputs("# - column 2: Value function \n", stdout);
  fputs("# - column 3: Optimal action\n", stdout);
  fputs("#\n", stdout);
  if (action != nullptr && value != nullptr) {
    for (int i = 0; i < size; i++)
      printf("%2d \t%10.6f %3d\n", i, value[i], action[i]);
  }
  fputs("#############################################\n", stdout);
}

// States whose index falls outside [0, size) (a set that is not the state
// space of this solution) and every state when an array is missing or the
// set is null are left out of the listing rather than read out of bounds;
// the walk and the block structure are otherwise unchanged.
void feedbackSolutionMDP::writeSolutionByDim(int dim, zelvaneSet* set) {
  requireDimension(set, dim);
  solutionMDP::writeSolution();
  fputs("#############################################\n", stdout);
  printf("# Average Cost (only significant for average models) : %10.6f\n",
         avgCost);
  fputs("# Solution of the entered problem model:\n", stdout);
  fputs("# - column 1: index of the state\n", stdout);
  fputs("# - column 2: state\n", stdout);
  fputs("# - column 3: Value function \n", stdout);
  fputs("# - column 4: Optimal action\n", stdout);
  fputs("#\n", stdout);
  if (set != nullptr) {
    zelvane::cArray<int> buffer = zelvane::zeroedState(set->totNbDims());
    int* state = buffer.get();
    bool haveArrays = action != nullptr && value != nullptr;
    set->firstState(state);
    set->firstStateOutDim(state, dim);
    int outer = set->cardinalOutDim(dim);
    for (int o = 0; o < outer; o++) {
      set->firstStatebyDim(state, dim);
      int inner = set->cardinalbyDim(dim);
      for (int k = 0; k < inner; k++) {
        int e = set->index(state);
        if (haveArrays && e >= 0 && e < size) {
          printf(" etat : %d\t", e);
          set->printState(stdout, state);
          printf("\t %10.6f %3d\n", value[e], action[e]);
        }
        set->nextStatebyDim(state, dim);
      }
      fputs("\n", stdout);
      set->nextStateOutDim(state, dim);
    }
  }
  fputs("#############################################\n", stdout);
}
