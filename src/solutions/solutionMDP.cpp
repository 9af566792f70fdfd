#include "solutions/solutionMDP.h"

#include <iostream>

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
