// R's random stream continued natively: the generator's state from
// .Random.seed and back, the permutations drawn from it or from R, and the
// random-number scope closed after a failure.
#include "random-state.h"

#include <RcppArmadilloExtensions/sample.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <variant>

#include "host-boundary.h"

namespace korvanthelmic::host {

namespace {

SEXP seedsSymbol() {
  static const SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

SEXP findSeeds() {
  return unwindSafely([] { return Rf_findVarInFrame(R_GlobalEnv, seedsSymbol()); });
}

}  // namespace

bool seedsLocked() {
  return findSeeds() != R_UnboundValue && R_BindingIsLocked(seedsSymbol(), R_GlobalEnv);
}

namespace {

// .Random.seed[1] holds the generator kind plus 100 x the normal kind plus
// 10,000 x the sample kind; kind 3 is Mersenne-Twister, kind 7
// L'Ecuyer-CMRG. The normal and sample kinds do not touch the uniforms the
// permutations take.
constexpr int mersenneTwisterKind = 3;
constexpr int lecuyerCmrgKind = 7;

int generatorKind(SEXP seeds) {
  if (TYPEOF(seeds) != INTSXP || XLENGTH(seeds) < 1) return -1;
  const int kinds = INTEGER(seeds)[0];
  return kinds != NA_INTEGER && kinds >= 0 ? kinds % 100 : -1;
}

bool continuedHere(SEXP seeds) {
  const int kind = generatorKind(seeds);
  return kind == mersenneTwisterKind || kind == lecuyerCmrgKind;
}

// R's generator state, when the generator is one continued here.
struct GeneratorState {
  int kinds;
  std::variant<MersenneTwister::State, LecuyerCmrg::State> words;
};

template <typename State>
State copyWords(SEXP seeds) {
  State words;
  std::copy_n(INTEGER(seeds) + 1, words.size(), words.begin());
  return words;
}

// R works on a copy of .Random.seed that can differ from it: loading it, R
// fixes a corrupt Mersenne-Twister position or all-zero words, and
// L'Ecuyer-CMRG seeds out of range; without it, R randomised its state and
// has not saved it yet. So R saves its state first, and the state is read
// back from there. Under any other kind nothing is saved here.
std::optional<GeneratorState> readGeneratorState() {
  // A locked .Random.seed cannot take the state back: R's own generator then
  // draws, and the store at the end of the call fails as it always has.
  const SEXP given = findSeeds();
  if (given != R_UnboundValue && (!continuedHere(given) || seedsLocked())) {
    return std::nullopt;
  }
  unwindSafely([] {
    PutRNGstate();
    return true;
  });
  const SEXP seeds = findSeeds();
  switch (generatorKind(seeds)) {
    case mersenneTwisterKind:
      if (XLENGTH(seeds) != 1 + MersenneTwister::stateSize || INTEGER(seeds)[1] < 0) break;
      return GeneratorState{INTEGER(seeds)[0], copyWords<MersenneTwister::State>(seeds)};
    case lecuyerCmrgKind:
      if (XLENGTH(seeds) != 1 + LecuyerCmrg::stateSize) break;
      return GeneratorState{INTEGER(seeds)[0], copyWords<LecuyerCmrg::State>(seeds)};
    default:
      break;
  }
  return std::nullopt;
}

// Stores the state in .Random.seed as a fresh vector and has R load it, so
// that R's own copy, which R saves again when the analysis ends, agrees.
template <typename State>
void storeGeneratorState(int kinds, const State& words) {
  unwindSafely([&] {
    const SEXP seeds = Rf_protect(Rf_allocVector(INTSXP, 1 + words.size()));
    INTEGER(seeds)[0] = kinds;
    std::copy(words.begin(), words.end(), INTEGER(seeds) + 1);
    Rf_defineVar(seedsSymbol(), seeds, R_GlobalEnv);
    Rf_unprotect(1);
    GetRNGstate();
    return true;
  });
}

}  // namespace

PermutationSource::PermutationSource(int genes, int nPerm) : genes_(genes) {
  if (genes > 0 && nPerm > 0) {
    if (const std::optional<GeneratorState> state = readGeneratorState()) {
      kinds_ = state->kinds;
      std::visit([&](const auto& words) {
        sampler_.emplace<decltype(PermutationSampler(words, genes))>(words, genes);
      }, state->words);
      return;
    }
  }
  positions_.set_size(genes);
  std::iota(positions_.begin(), positions_.end(), 0);
}

std::span<const int> PermutationSource::next() {
  if (auto* sampler = std::get_if<MersenneSampler>(&sampler_)) return sampler->next();
  if (auto* sampler = std::get_if<LecuyerSampler>(&sampler_)) return sampler->next();
  // Permuting positions rather than scores draws exactly as permuting the
  // scores would, and tells the scorer which gene's score each gene
  // carries. An Armadillo vector keeps the permutations off R's heap.
  dealt_ = Rcpp::RcppArmadillo::sample(positions_, genes_, false, uniform_);
  return {dealt_.memptr(), static_cast<std::size_t>(genes_)};
}

void PermutationSource::storeState() const {
  if (const auto* sampler = std::get_if<MersenneSampler>(&sampler_)) {
    storeGeneratorState(kinds_, sampler->state());
  }
  if (const auto* sampler = std::get_if<LecuyerSampler>(&sampler_)) {
    storeGeneratorState(kinds_, sampler->state());
  }
}

// Closes the random-number scope after a failure without raising a second
// error over it: an R error pending in the failure keeps its message in a
// buffer of R's that any later error overwrites, even one caught at once.
// Where .Random.seed is locked the state cannot be stored, so the scope
// closes without storing it; any other refusal to store is caught.
void closeRandomScopeAfterFailure() {
  unwindSafely([] {
    if (seedsLocked()) {
      Rcpp::internal::beginSuspendRNGSynchronization();
      Rcpp::internal::exitRNGScope();
      Rcpp::internal::endSuspendRNGSynchronization();
      return;
    }
    R_tryCatchError([](void*) -> SEXP { Rcpp::internal::exitRNGScope(); return R_NilValue; },
                    nullptr, [](SEXP, void*) -> SEXP { return R_NilValue; }, nullptr);
  });
}

}  // namespace korvanthelmic::host
