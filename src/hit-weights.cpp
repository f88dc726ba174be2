// The hit weights of the scores.
#include "hit-weights.h"

#include <cmath>

namespace korvanthelmic {

std::vector<double> hitWeights(std::span<const double> geneScore) {
  std::vector<double> weight(geneScore.size());
  for (std::size_t i = 0; i < geneScore.size(); ++i) weight[i] = std::fabs(geneScore[i]);
  return weight;
}

}  // namespace korvanthelmic
