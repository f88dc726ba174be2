// R's random stream as the analysis continues it: the generator's state read
// from .Random.seed and stored back, the permutations of the null drawn from
// it, and the random-number scope closed after a failure.
#ifndef KORVANTHELMIC_RANDOM_STATE_H
#define KORVANTHELMIC_RANDOM_STATE_H

#include <RcppArmadillo.h>

#include <span>
#include <variant>

#include "sampler.h"

namespace korvanthelmic::host {

// Whether .Random.seed exists and its binding is locked.
bool seedsLocked();

// The permutations of gene positions for the null, as RcppArmadillo's
// sampler without replacement draws them from R's generator. Under
// Mersenne-Twister and L'Ecuyer-CMRG the stream is continued here from R's
// state, a stretch of picks at a time with no uniform stored, and the state
// is handed back to R by storeState; under any other generator
// RcppArmadillo's sampler draws every uniform from R. Both give the same permutations and leave R's
// generator where nPerm x genes uniforms take it.
class PermutationSource {
 public:
  PermutationSource(int genes, int nPerm);

  // The next permutation, valid until the next call.
  std::span<const int> next();

  // The state after the permutations drawn so far; R's own generator holds
  // its state already.
  void storeState() const;

 private:
  using MersenneSampler = PermutationSampler<MersenneTwister>;
  using LecuyerSampler = PermutationSampler<LecuyerCmrg>;
  int genes_;
  int kinds_ = 0;
  // None under any other generator.
  std::variant<std::monostate, MersenneSampler, LecuyerSampler> sampler_;
  arma::Col<int> positions_;
  const Rcpp::NumericVector uniform_ = Rcpp::NumericVector(0);
  arma::Col<int> dealt_;
};

// Closes the random-number scope after a failure without raising a second
// error over it (see random-state.cpp).
void closeRandomScopeAfterFailure();

}  // namespace korvanthelmic::host

#endif
