#ifndef ZELVANE_SOLUTIONS_NONSTATIONARYSOLUTIONMDP_H
#define ZELVANE_SOLUTIONS_NONSTATIONARYSOLUTIONMDP_H

#include "solutions/solutionMDP.h"

// Time-dependent solution of a finite-horizon problem: for each decision
// step t in [0, horizon) one action index and one value per state (by
// linear index); step 0 is the first decision.
//
// The object owns both tables and every row; they come from malloc/calloc
// and are released with free, like every array a solution adopts, so that
// arrays made by the binding (new_intTab) can be handed over. Arrays handed
// to the setters pass into the object's ownership; getters return the
// object's own storage. A step outside [0, horizon), a state outside
// [0, size) or a missing table or row throws std::out_of_range from the
// per-step and per-entry accessors; nothing is read, written or adopted
// then.
class nonStationarySolutionMDP : public solutionMDP {
 public:
  // horizon H and size n; both tables of H rows of n zero entries. A
  // negative H or n throws std::bad_array_new_length.
  nonStationarySolutionMDP(int H, int n);
  // Releases every non-null row of both tables, then the tables.
  ~nonStationarySolutionMDP() override;
  nonStationarySolutionMDP(const nonStationarySolutionMDP&) = delete;
  nonStationarySolutionMDP& operator=(const nonStationarySolutionMDP&) = delete;

  // Releases the current action table (rows, then table) and adopts t,
  // which must hold horizon rows (or be null: no table until one is set).
  // Handing back the current table changes nothing.
  void setAction(int** t);
  // Same for the value table.
  void setValue(double** t);
  // Releases row t of the action table and adopts p as row t (a missing
  // table is created first, with null rows). Handing back the current row
  // changes nothing.
  void setActionAtStep(int t, int* p);
  // Same for the value table.
  void setValueAtStep(int t, double* p);
  // Entry s of row t becomes a (v).
  void setActionAtStepIndex(int t, int s, int a) { *entry(action, t, s) = a; }
  void setValueAtStepIndex(int t, int s, double v) { *entry(value, t, s) = v; }

  // The tables, their rows and their entries (the object's own storage).
  // A row of a missing table is null.
  int** getAction() { return action; }
  double** getValue() { return value; }
  int* getActionAtStep(int t) { return row(action, t); }
  double* getValueAtStep(int t) { return row(value, t); }
  int getActionAtStepIndex(int t, int s) { return *entry(action, t, s); }
  double getValueAtStepIndex(int t, int s) { return *entry(value, t, s); }
  int getHorizon() { return horizon; }

  // The printers write to std::cout with its precision set to 5 (and left
  // so). A step whose rows are missing (null table or row), a step outside
  // [0, horizon), states whose index falls outside [0, size) and, in the
  // per-dimension listings, a null set print no rows; the rest of the
  // layout is unchanged.

  // Lists every step: state index, value and action of each state.
  void writeSolution() override;
  // Lists every step in runs along dimension d of the state space S.
  void writeSolutionByDim(int d, zelvaneSet* S) override;
  // Lists step t only.
  void writeSolutionAtStep(int t);
  // Lists step t only, in runs along dimension d of S.
  void writeSolutionAtStepByDim(int t, int d, zelvaneSet* S);

 protected:
  int horizon;
  int** action;
  double** value;

 private:
  // Row t of table (null when the table is missing); throws
  // std::out_of_range for a step outside [0, horizon).
  template <class T>
  T* row(T** table, int t) const;
  // Entry (t, s); throws std::out_of_range when it does not exist.
  template <class T>
  T* entry(T** table, int t, int s) const;
  bool hasRows(int t) const;
  void writeLegend(bool byDim);
  void writeRows(int t, int indexWidth);
  void writeRuns(int t, int d, zelvaneSet* S, int* buffer,
                 const char* separator, int valueWidth);
};

#endif
