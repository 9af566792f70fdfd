#ifndef ZELVANE_SOLUTIONS_SOLUTIONMDP_H
#define ZELVANE_SOLUTIONS_SOLUTIONMDP_H

class zelvaneSet;

// Base of every solution: the number of states it covers and the common
// listing header.
class solutionMDP {
 public:
  // Size 0.
  solutionMDP();
  virtual ~solutionMDP();
  // Prints the three header lines on std::cout.
  virtual void writeSolution();
  // Prints the header and the "#Dimension to follow" lines; set is unused.
  virtual void writeSolutionByDim(int dim, zelvaneSet* set);
  // Sets the number of states covered (not checked).
  void setSize(int n);
  // Number of states covered.
  int getSize() const { return size; }

 protected:
  int size;
};

#endif
