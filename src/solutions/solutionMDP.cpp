#include "solutions/solutionMDP.h"

#include <iostream>
#include <stdexcept>

#include "sets/zelvaneBox.h"

solutionMDP::solutionMDP() : size(0) {}

solutionMDP::~solutionMDP() {}

void solutionMDP::setSize(int n) { size = n; }

// The header goes through std::cout while the derived listings use stdio on
// stdout; both land in order because the standard streams stay synchronised
// with stdio (never switched off in this library), and std::endl flushes.
void solutionMDP::writeSolution() {
  std::cout << "#Print solution of an MDP problem " << std::endl;
  std::cout << "#Size of the state space : " << size << "\n" << std::endl;
}

void solutionMDP::writeSolutionByDim(int dim, zelvaneSet* /*set*/) {
  std::cout << "#Print solution of an MDP problem " << std::endl;
  std::cout << "#Size of the state space : " << size << "\n" << std::endl;
  std::cout << "#Dimension to follow : " << dim << "\n" << std::endl;
}

void solutionMDP::requireDimension(zelvaneSet* set, int dim) {
  if (dynamic_cast<zelvaneBox*>(set) != nullptr && (dim < 0 || dim >= set->totNbDims()))
    throw std::out_of_range("solution listing: dimension out of range");
}
