#ifndef ZELVANE_MDP_ENGINE_DISTANCE_H
#define ZELVANE_MDP_ENGINE_DISTANCE_H

namespace zelvane {
namespace engine {

// How successive value vectors are compared: the largest absolute
// difference (Norm), or the span of the differences, whose extremes also
// give the gain estimate (max + min) * 0.5.
enum class distanceKind { largest, span };

// Distance of newer from older over n entries. For a span it also stores
// the gain estimate in *gain when gain is non-null. An empty vector (n = 0)
// is at distance 0 with gain 0: the span of nothing is taken as 0 rather
// than read from a first entry that does not exist.
double distanceOf(distanceKind kind, double* newer, double* older, int n,
                  double* gain);

}  // namespace engine
}  // namespace zelvane

#endif
