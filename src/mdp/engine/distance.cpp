/*
 * Turns two successive value vectors into one distance, using the linear-algebra routines Norm and
 * SpanRecup.
 */
#include "mdp/engine/distance.h"

#include "mdp/alglin.h"

namespace zelvane {
namespace engine {

double distanceOf(distanceKind kind, double* newer, double* older, int n,
                  double* gain) {
  // The largest-difference kind never writes gain, so *gain keeps whatever the caller left there.
  if (kind == distanceKind::largest) return Norm(newer, older, n);
  if (n <= 0) {
    if (gain != nullptr) *gain = 0.0;
    return 0.0;
  }
  double max;
  double min;
  const double d = SpanRecup(newer, older, n, &max, &min);
  if (gain != nullptr) *gain = (max + min) * 0.5;
  return d;
}

}  // namespace engine
}  // namespace zelvane
