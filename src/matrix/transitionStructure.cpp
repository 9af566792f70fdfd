#include "matrix/transitionStructure.h"

#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

#include "distributions/discreteDistribution.h"

transitionStructure::transitionStructure() : matrixType(2), origSize(0), destSize(0) {}

transitionStructure::~transitionStructure() {}

void transitionStructure::evaluateMeasure(double*, double*) {
  fprintf(stderr, "Warning in transitionStructure::evaluateDistribution: not implemented.\n");
}

bool transitionStructure::readEntry(FILE* f) {
  int row = 0;
  int col = 0;
  double value = 0.0;
  if (fscanf(f, "%d %d %lf", &row, &col, &value) != 3) return false;
  return setEntry(row, col, value);
}

int transitionStructure::consolidate(int i, int* cols, double* vals) {
  for (long long j = 0; j < destSize; j++) {
    cols[j] = static_cast<int>(j);
    vals[j] = getEntry(i, static_cast<int>(j));
  }
  return static_cast<int>(origSize);
}

// Only a measure with one point per origin state can be pushed through the
// matrix; anything else would read past the end of its probabilities, so it
// is refused. A rectangular matrix maps origin states to destination states
// of another space, where d's values (labels of origin states) mean
// nothing: the result's points are then the destination indices, as in
// getTransDistrib.
discreteDistribution* transitionStructure::evaluateMeasure(discreteDistribution* d) {
  if (d == nullptr) {
    fprintf(stderr, "Error in transitionStructure::evaluateMeasure: no distribution given. Null returned.\n");
    return nullptr;
  }
  if (d->nbVals != origSize) {
    fprintf(stderr, "Error in transitionStructure::evaluateMeasure: the distribution has %d points, the matrix %lld origin states. Null returned.\n",
            d->nbVals, origSize);
    return nullptr;
  }
  // Zero-filled, so a matrix type whose product computes nothing gives the
  // null measure rather than garbage.
  std::vector<double> out(static_cast<size_t>(destSize), 0.0);
  evaluateMeasure(d->probas, out.data());
  if (origSize == destSize) return new discreteDistribution(static_cast<int>(origSize), d->values, out.data());
  std::vector<double> labels(static_cast<size_t>(destSize));
  for (size_t j = 0; j < labels.size(); j++) labels[j] = static_cast<double>(j);
  return new discreteDistribution(static_cast<int>(destSize), labels.data(), out.data());
}

// Numbers in the string forms use the default notation of a stream with
// precision 10, always with a period as decimal point (the classic locale),
// whatever locale the program has installed.
std::string transitionStructure::toString(const std::string& format) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(10);
  const int n = static_cast<int>(origSize);
  const int m = static_cast<int>(destSize);
  if (format == "R") {
    out << "matrix(c(";
    for (int i = 0; i < n; i++)
      for (int j = 0; j < m; j++) {
        if (i > 0 || j > 0) out << ",";
        out << getEntry(i, j);
      }
    out << "), nrow=" << n << ", byrow=TRUE)";
  } else if (format == "SCILAB") {
    out << "mcA=[";
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < m; j++) {
        out << getEntry(i, j);
        if (i < n - 1 || j < m - 1) out << " ";
      }
      if (i < n - 1) out << ";";
    }
    out << "]";
  } else if (format == "PELTRA") {
    for (int i = 0; i < n; i++) {
      if (getNbElts(i) <= 0) continue;
      out << i;
      for (int j = 0; j < m; j++) {
        const double x = getEntry(i, j);
        // A NaN cell is not zero and is written.
        if (x == 0.0) continue;
        out << " " << std::setw(12) << j << " " << std::setw(12) << x;
      }
      out << "\n";
    }
  } else {
    fprintf(stderr, "Warning in transitionStructure::toString(): format %s not recognized. Ignored.", format.c_str());
    return std::string();
  }
  return out.str();
}

void transitionStructure::write(FILE* f, const std::string& format) {
  if (f == nullptr) return;
  const int n = static_cast<int>(origSize);
  const int m = static_cast<int>(destSize);
  if (format == "PELTRA" || format == "R" || format == "SCILAB") {
    fputs(toString(format).c_str(), f);
  } else if (format == "MARCA" || format == "MatrixMarket-sparse") {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < m; j++) fprintf(f, "%10d %10d %12e\n", i + 1, j + 1, getEntry(i, j));
  } else if (format == "Ers") {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < m; j++) fprintf(f, "%10d %10d %12e\n", i, j, getEntry(i, j));
  } else if (format == "Maple") {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < m; j++) {
        if (i == n - 1 && j == m - 1)
          fprintf(f, "(%d,%d)=%12e\n", i + 1, j + 1, getEntry(i, j));
        else
          fprintf(f, "(%d,%d)=%12e,\n", i + 1, j + 1, getEntry(i, j));
      }
  } else if (format == "MatrixMarket-full") {
    // Column by column.
    for (int j = 0; j < m; j++) {
      for (int i = 0; i < n; i++) fprintf(f, " %12e", getEntry(i, j));
      fprintf(f, "\n");
    }
  } else if (format == "Full") {
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < m; j++) fprintf(f, " %10.8f", getEntry(i, j));
      fprintf(f, "\n");
    }
  } else if (format == "Matlab") {
    fprintf(f, "theValues = [");
    for (int i = 0; i < n; i++)
      for (int j = 0; j < m; j++) fprintf(f, " %12f", getEntry(i, j));
    fprintf(f, "]';\n");
  } else {
    fprintf(stderr, "Warning in transitionStructure::write(): format %s not recognized. Ignored.", format.c_str());
  }
}
