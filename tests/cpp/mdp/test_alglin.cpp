#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <initializer_list>
#include <vector>

#include "capture.h"
#include "mdp/alglin.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A dense matrix laid out as the routines expect it: one pointer per row.
struct denseMatrix {
  denseMatrix(std::initializer_list<std::vector<double>> r) : rows(r) {
    for (auto& row : rows) ptrs.push_back(row.data());
  }
  double** get() { return ptrs.data(); }
  std::vector<std::vector<double>> rows;
  std::vector<double*> ptrs;
};

// Whether long double arithmetic really carries more bits than double here
// (valgrind, for one, emulates it in double precision).
bool extendedPrecision() {
  volatile long double one = 1.0L;
  volatile long double tiny = LDBL_EPSILON;
  return one + tiny != one && LDBL_MANT_DIG > DBL_MANT_DIG;
}

// A result matrix from produitMatMat, released row by row with free.
void freeMatrix(double** m, int n) {
  for (int i = 0; i < n; i++) free(m[i]);
  free(m);
}
}  // namespace

TEST(Alglin, NormIsTheLargestAbsoluteDifference) {
  double a[] = {1.0, -2.0, 3.5, 0.0};
  double b[] = {0.5, 1.0, 3.0, 0.0};
  EXPECT_EQ(Norm(a, b, 4), 3.0);
  EXPECT_EQ(Norm(a, a, 4), 0.0);
  // Only the first n entries count.
  EXPECT_EQ(Norm(a, b, 1), 0.5);
  // n <= 0: nothing to compare, the starting 0.0.
  EXPECT_EQ(Norm(a, b, 0), 0.0);
  EXPECT_EQ(Norm(a, b, -3), 0.0);
}

TEST(Alglin, NormIgnoresNaNDifferences) {
  double a[] = {kNaN, 1.0, kInf};
  double b[] = {0.0, 3.0, kInf};  // inf - inf is NaN too
  EXPECT_EQ(Norm(a, b, 3), 2.0);
  double c[] = {kNaN};
  double d[] = {1.0};
  EXPECT_EQ(Norm(c, d, 1), 0.0);
  double e[] = {kInf, 0.0};
  double f[] = {0.0, 0.0};
  EXPECT_EQ(Norm(e, f, 2), kInf);
}

TEST(Alglin, SpanIsMaxMinusMinOfTheDifferences) {
  double a[] = {1.0, -2.0, 3.0};
  double zero[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(Span(a, zero, 3), 5.0);
  EXPECT_EQ(Span(a, a, 3), 0.0);
  EXPECT_EQ(Span(a, zero, 1), 0.0);

  double hi = 0.0;
  double lo = 0.0;
  EXPECT_EQ(SpanRecup(a, zero, 3, &hi, &lo), 5.0);
  EXPECT_EQ(hi, 3.0);
  EXPECT_EQ(lo, -2.0);

  // Both extremes start at the first difference, even when it is the
  // largest or the smallest.
  double down[] = {4.0, 3.0, 2.0, 1.0};
  EXPECT_EQ(SpanRecup(down, zero, 3, &hi, &lo), 2.0);
  EXPECT_EQ(hi, 4.0);
  EXPECT_EQ(lo, 2.0);
  EXPECT_EQ(SpanRecup(a, zero, 1, &hi, &lo), 0.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(lo, 1.0);
}

TEST(Alglin, SpanWithNaN) {
  double zero[] = {0.0, 0.0, 0.0};
  // A NaN after the first difference is never taken as an extreme.
  double later[] = {1.0, kNaN, -1.0};
  double hi = 0.0;
  double lo = 0.0;
  EXPECT_EQ(SpanRecup(later, zero, 3, &hi, &lo), 2.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(lo, -1.0);
  // A NaN first difference sticks: no comparison can replace it.
  double first[] = {kNaN, 5.0, -5.0};
  EXPECT_TRUE(std::isnan(SpanRecup(first, zero, 3, &hi, &lo)));
  EXPECT_TRUE(std::isnan(hi));
  EXPECT_TRUE(std::isnan(lo));
  EXPECT_TRUE(std::isnan(Span(first, zero, 3)));
}

TEST(Alglin, VectorPrinters) {
  double v[] = {0.5, -2.0};
  EXPECT_EQ(captureStdout([&] { verifVd(v, 2); }),
            "0  0.5000000000\n1  -2.0000000000\n");
  int w[] = {7, -3};
  EXPECT_EQ(captureStdout([&] { verifVi(w, 2); }), "0  7\n1  -3\n");
  EXPECT_EQ(captureStdout([&] { verifVd(v, 0); }), "");
}

TEST(Alglin, MatrixPrinters) {
  denseMatrix one({{0.5}});
  EXPECT_EQ(captureStdout([&] { verifMat(one.get(), 1); }), "0.50000   \n\n");
  denseMatrix m({{1.0, -0.25}, {1.0 / 3.0, 2.0}});
  EXPECT_EQ(captureStdout([&] { verifMat(m.get(), 2); }),
            "1.00000   -0.25000   \n\n0.33333   2.00000   \n\n");
  EXPECT_EQ(captureStdout([&] { verifMatP(m.get(), 2); }),
            "1.0000000000   -0.2500000000   \n\n"
            "0.3333333333   2.0000000000   \n\n");
  // A rectangular matrix: one line per row, no empty line.
  denseMatrix wide({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
  EXPECT_EQ(captureStdout([&] { verifMat2D(wide.get(), 2, 3); }),
            "1.00000   2.00000   3.00000   \n4.00000   5.00000   6.00000   \n");
  EXPECT_EQ(captureStdout([&] { verifMat(m.get(), 0); }), "");
}

TEST(Alglin, TransposeInPlace) {
  denseMatrix m({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  Transpose(m.get(), 3);
  EXPECT_EQ(m.rows, (std::vector<std::vector<double>>{{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}));
  denseMatrix one({{42.0}});
  Transpose(one.get(), 1);
  EXPECT_EQ(one.rows[0][0], 42.0);
}

TEST(Alglin, Products) {
  denseMatrix a({{1, 2}, {3, 4}});
  denseMatrix b({{0, 1}, {1, 0}});
  double v[] = {1.0, -1.0};

  double* r = produitMatVect(a.get(), v, 2);
  EXPECT_EQ(r[0], -1.0);
  EXPECT_EQ(r[1], -1.0);
  free(r);

  double** c = produitMatMat(a.get(), b.get(), 2);
  EXPECT_EQ(c[0][0], 2.0);
  EXPECT_EQ(c[0][1], 1.0);
  EXPECT_EQ(c[1][0], 4.0);
  EXPECT_EQ(c[1][1], 3.0);
  freeMatrix(c, 2);
  // The inputs are only read.
  EXPECT_EQ(a.rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));

  // Empty sizes still give arrays the caller can free.
  c = produitMatMat(a.get(), b.get(), 0);
  ASSERT_NE(c, nullptr);
  freeMatrix(c, 0);
  r = produitMatVect(a.get(), v, 0);
  ASSERT_NE(r, nullptr);
  free(r);

  // Sums accumulate from 0.0 in increasing index: 1e16 + 1 + 1 loses both
  // ones, while the reverse order would keep them.
  double big[] = {1e16, 1.0, 1.0};
  EXPECT_EQ(prodScalV(big, 3), 1e16);
  EXPECT_EQ(prodScalV(big, 0), 0.0);
  EXPECT_EQ(prodScalV(big, -1), 0.0);
  denseMatrix row({{1e16, 1.0, 1.0}, {0, 0, 0}, {0, 0, 0}});
  double ones[] = {1.0, 1.0, 1.0};
  r = produitMatVect(row.get(), ones, 3);
  EXPECT_EQ(r[0], 1e16);
  free(r);
}

TEST(Alglin, LinearSystemPivotsOnTheLargestEntry) {
  // A zero first pivot: the second row is taken instead.
  denseMatrix a({{0, 1}, {1, 0}});
  double b[] = {2.0, 3.0};
  double* x = ResolutionSysLin(a.get(), b, 2);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 2.0);
  free(x);
  EXPECT_EQ(b[0], 2.0);
  EXPECT_EQ(a.rows[0][0], 0.0);

  // Needs a row exchange at the first column only; x = (1, 1, 2).
  denseMatrix m({{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
  double rhs[] = {5.0, -2.0, 9.0};
  x = ResolutionSysLin(m.get(), rhs, 3);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  EXPECT_NEAR(x[2], 2.0, 1e-15);
  free(x);
  EXPECT_EQ(m.rows, (std::vector<std::vector<double>>{{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}));
  EXPECT_EQ(rhs[2], 9.0);

  double one[] = {3.0};
  denseMatrix s({{4.0}});
  x = ResolutionSysLin(s.get(), one, 1);
  EXPECT_EQ(x[0], 0.75);
  free(x);
}

TEST(Alglin, LinearSystemEdgeCases) {
  // Singular: no message, non-finite entries.
  denseMatrix a({{1, 2}, {2, 4}});
  double b[] = {1.0, 1.0};
  double* x = nullptr;
  std::string err = captureStderr([&] {
    std::string out = captureStdout([&] { x = ResolutionSysLin(a.get(), b, 2); });
    EXPECT_EQ(out, "");
  });
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::isfinite(x[0]));
  EXPECT_FALSE(std::isfinite(x[1]));
  free(x);
  // No unknowns: an empty result, nothing read.
  x = ResolutionSysLin(nullptr, nullptr, 0);
  ASSERT_NE(x, nullptr);
  free(x);
}

TEST(Alglin, Inversion) {
  denseMatrix diag({{2, 0, 0}, {0, -4, 0}, {0, 0, 0.5}});
  denseMatrix inv({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
  Inversion(diag.get(), inv.get(), 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(inv.rows[i][j], i == j ? 1.0 / diag.rows[i][i] : 0.0) << i << "," << j;

  // Exact by hand: the inverse of ((2, 1), (1, 1)) is ((1, -1), (-1, 2)).
  denseMatrix two({{2, 1}, {1, 1}});
  denseMatrix inv2({{0, 0}, {0, 0}});
  Inversion(two.get(), inv2.get(), 2);
  EXPECT_EQ(inv2.rows, (std::vector<std::vector<double>>{{1, -1}, {-1, 2}}));
  EXPECT_EQ(two.rows, (std::vector<std::vector<double>>{{2, 1}, {1, 1}}));

  // Row exchanges in the forward phase: rows of the inverse still come back
  // in the caller's order.
  denseMatrix perm({{0, 0, 1}, {0, 2, 0}, {4, 0, 0}});
  denseMatrix invp({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  Inversion(perm.get(), invp.get(), 3);
  EXPECT_EQ(invp.rows, (std::vector<std::vector<double>>{{0, 0, 0.25}, {0, 0.5, 0}, {1, 0, 0}}));

  denseMatrix m({{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
  denseMatrix invm({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  Inversion(m.get(), invm.get(), 3);
  double** id = produitMatMat(m.get(), invm.get(), 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(id[i][j], i == j ? 1.0 : 0.0, 1e-15);
  freeMatrix(id, 3);

  denseMatrix one({{8.0}});
  denseMatrix inv1({{0.0}});
  Inversion(one.get(), inv1.get(), 1);
  EXPECT_EQ(inv1.rows[0][0], 0.125);
  // n <= 0 writes nothing.
  Inversion(one.get(), inv1.get(), 0);
  EXPECT_EQ(inv1.rows[0][0], 0.125);
}

// Both elimination routines work in long double: on these integer systems
// with dyadic answers that gives the exact result, while the same
// elimination carried out in double misses by an ulp or so (the second
// unknown ends at -4.999999999999999, five entries of the inverse are off).
TEST(Alglin, EliminationWorksInExtendedPrecision) {
  if (!extendedPrecision())
    GTEST_SKIP() << "long double is not wider than double here";
  denseMatrix e({{-9, 3, 4}, {-9, 5, -1}, {-2, 9, -6}});
  double eb[] = {-35.0, -20.0, -15.0};
  double* x = ResolutionSysLin(e.get(), eb, 3);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], -5.0);
  EXPECT_EQ(x[2], -5.0);
  free(x);

  denseMatrix d({{-7, 6, 5}, {6, -8, -4}, {-2, 2, 3}});
  denseMatrix invd({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  Inversion(d.get(), invd.get(), 3);
  EXPECT_EQ(invd.rows, (std::vector<std::vector<double>>{
                           {-0.5, -0.25, 0.5},
                           {-0.3125, -0.34375, 0.0625},
                           {-0.125, 0.0625, 0.625}}));
}
