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
  // The per-dimension listings walk along coordinate dim of set: for a box
  // it must be one of its dimensions, checked before anything is printed
  // (std::out_of_range). Other sets walk with the default per-dimension
  // steps, which read no bounds; a null set lists nothing.
  static void requireDimension(zelvaneSet* set, int dim);

  int size;
};

#endif
