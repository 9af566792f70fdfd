// Peak memory of one solve in a fresh process. The model is streamed from
// its files in small chunks straight into setEntry, so the input never sits
// in memory as a whole: what the process holds above its starting size is
// the model itself plus what the solver allocates.
//
//   zbench_mem <model dir> <n> <A> <gamma> <minimise> <box0> <box1>
//              <vi|gs|mpi> <epsilon> <maxIter> <delta> <maxInIter>
//
// Prints one line "MEMPROBE {...}" (JSON) on stdout after the solver's own
// completion line.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchModel.h"
#include "mdp/discountedMDP.h"
#include "matrix/sparseMatrix.h"
#include "solutions/feedbackSolutionMDP.h"

namespace {

// VmRSS or VmHWM of this process, in bytes.
long long statusBytes(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kb = -1;
  const size_t len = strlen(key);
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, key, len) == 0 && line[len] == ':') kb = atoll(line + len + 1);
  fclose(f);
  return kb * 1024;
}

// Sequential reader of a raw array file through a fixed buffer.
template <class T>
class chunkReader {
 public:
  explicit chunkReader(const std::string& path) : buffer(1 << 16) {
    f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      exit(2);
    }
    // The reads are large: no stdio buffer, which would be allocated on
    // the first read, after the starting size is taken.
    setvbuf(f, nullptr, _IONBF, 0);
  }
  ~chunkReader() { fclose(f); }
  T next() {
    if (at == count) {
      count = fread(buffer.data(), sizeof(T), buffer.size(), f);
      at = 0;
      if (count == 0) {
        fprintf(stderr, "unexpected end of file\n");
        exit(2);
      }
    }
    return buffer[at++];
  }

 private:
  FILE* f;
  std::vector<T> buffer;
  size_t at = 0;
  size_t count = 0;
};

// The same solve on a two-state model, before the starting size is taken:
// the code pages it runs and the allocator's own first blocks are then
// part of that size, not counted per entry of the model.
feedbackSolutionMDP* solveWith(ourModel* m, const std::string& solver, double epsilon, int maxIter,
                               double delta, int maxInIter) {
  if (solver == "vi") return m->mdp->valueIteration(epsilon, maxIter);
  if (solver == "gs") return m->mdp->valueIterationGS(epsilon, maxIter);
  return m->mdp->policyIterationModified(epsilon, maxIter, delta, maxInIter);
}

void warmUp(int A, double gamma, bool minimise, const std::string& solver, double epsilon,
            int maxIter, double delta, int maxInIter) {
  ourModel* m = makeEmptyModel(2, A, 0, 0);
  const int cols[2] = {0, 1};
  const double vals[2] = {0.5, 0.5};
  for (int s = 0; s < 2; s++)
    for (int a = 0; a < A; a++) {
      addRow(m, s, a, cols, vals, 2);
      m->R->setEntry(s, a, 1.0 + a);
    }
  finishModel(m, gamma, minimise);
  delete solveWith(m, solver, epsilon, maxIter, delta, maxInIter);
  delete m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 13) {
    fprintf(stderr, "usage: zbench_mem dir n A gamma minimise box0 box1 vi|gs|mpi eps maxIter delta maxInIter\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = atoi(argv[2]);
  const int A = atoi(argv[3]);
  const double gamma = atof(argv[4]);
  const bool minimise = atoi(argv[5]) != 0;
  const int box0 = atoi(argv[6]);
  const int box1 = atoi(argv[7]);
  const std::string solver = argv[8];
  const double epsilon = atof(argv[9]);
  const int maxIter = atoi(argv[10]);
  const double delta = atof(argv[11]);
  const int maxInIter = atoi(argv[12]);

  chunkReader<long long> rowptr(dir + "/rowptr.i64");
  chunkReader<int> cols(dir + "/cols.i32");
  chunkReader<double> vals(dir + "/vals.f64");
  chunkReader<double> rewards(dir + "/rewards.f64");
  std::vector<int> rowCols(1 << 16);
  std::vector<double> rowVals(1 << 16);
  warmUp(A, gamma, minimise, solver, epsilon, maxIter, delta, maxInIter);
  fflush(stdout);
  const long long base = statusBytes("VmRSS");

  ourModel* m = makeEmptyModel(n, A, box0, box1);
  long long prev = rowptr.next();
  long long nnz = 0;
  for (int s = 0; s < n; s++) {
    for (int a = 0; a < A; a++) {
      const long long end = rowptr.next();
      const int len = static_cast<int>(end - prev);
      if (static_cast<size_t>(len) > rowCols.size()) {
        rowCols.resize(len);
        rowVals.resize(len);
      }
      for (int k = 0; k < len; k++) rowCols[k] = cols.next();
      for (int k = 0; k < len; k++) rowVals[k] = vals.next();
      addRow(m, s, a, rowCols.data(), rowVals.data(), len);
      m->R->setEntry(s, a, rewards.next());
      nnz += len;
      prev = end;
    }
  }
  finishModel(m, gamma, minimise);
  const long long built = statusBytes("VmRSS");

  feedbackSolutionMDP* sol = solveWith(m, solver, epsilon, maxIter, delta, maxInIter);
  const long long solved = statusBytes("VmRSS");
  const long long storage = modelStorageBytes(m);  // as the solver left it (packed)
  const long long peak = statusBytes("VmHWM");
  fflush(stdout);
  printf("MEMPROBE {\"solver\": \"%s\", \"nnz\": %lld, \"base\": %lld, \"built\": %lld, "
         "\"solved\": %lld, \"peak\": %lld, \"storage\": %lld, \"ok\": %s}\n",
         solver.c_str(), nnz, base, built, solved, peak, storage, sol != nullptr ? "true" : "false");
  delete sol;
  delete m;
  return 0;
}
