// How a set's hits are weighed: the one place that turns the gene scores
// into hit weights. Unweighted, every hit of a set steps by 1 / its size
// (WalkLayout::unitStep); weighted, a hit steps by its weight over the
// set's total weight in the run, the weight being |score| of the score the
// member carries. The scorer makes the weights once per analysis; the
// layout takes the observed run's in rank order from them
// (WalkLayout::stepInOrder) and every permutation its members' weights
// (RunScorer::dealRun). A new weighting (a power of |score|, say) changes
// hitWeights alone; the walk's builds only know whether the weights vary
// by hit (their `weighted`) and read them as given.
#ifndef KORVANTHELMIC_HIT_WEIGHTS_H
#define KORVANTHELMIC_HIT_WEIGHTS_H

#include <span>
#include <vector>

namespace korvanthelmic {

// Whether the routines' weight argument weighs hits by score: any value but
// 0 does.
inline bool weighsByScore(double weight) { return weight != 0.0; }

// The hit weight of every score, that of geneScore[i] at i.
std::vector<double> hitWeights(std::span<const double> geneScore);

}  // namespace korvanthelmic

#endif
