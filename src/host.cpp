#include "host.h"

#include <RcppArmadilloExtensions/sample.h>
// Rcpp leaves its unwind protection out of its evaluator here (see Makevars);
// the analysis still needs it around the host calls below.
#include <Rcpp/unwindProtect.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "genesets.h"
#include "sampler.h"
#include "scoring.h"
#include "significance.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace {

const char* const noGenesetWarning =
    "No gene-set passed the condition for gene-set size. Please check the option "
    "minGenesetSize and maxGenesetSize. Also, the gene-set file must be tab-delimited "
    "(like .gmt file). Refer to the format of gene-set file in the example code of "
    "RadaVivuRIRE function.";

// Runs a host call that may raise an R error (a coercion warning under
// options(warn = 2), for one) so that the error first unwinds the C++ frames
// of the analysis: the RNG scope closes and nothing is leaked. The boundary
// resumes the R error once the stack is clean.
template <typename HostCall>
auto unwindSafely(HostCall hostCall) -> decltype(hostCall()) {
  decltype(hostCall()) value{};
  std::exception_ptr failure;
  Rcpp::unwindProtect([&]() -> SEXP {
    try {
      value = hostCall();
    } catch (...) {
      failure = std::current_exception();  // C++ exceptions must not cross R's frames
    }
    return R_NilValue;
  });
  if (failure) std::rethrow_exception(failure);
  return value;
}

template <typename T>
T convertScalar(SEXP value) {
  return unwindSafely([value] { return Rcpp::as<T>(value); });
}

struct Arguments {
  Rcpp::NumericVector geneScore;
  std::vector<std::string> geneNames;
  std::string genesetFile;
  int minGenesetSize = 0;
  int maxGenesetSize = 0;
  int nPerm = 0;
  float fdrCutoff = 0;
  double weight = 0;
};

std::vector<std::string> readGeneNames(const Rcpp::NumericVector& geneScore) {
  // Absent names fail the conversion: "Not compatible with STRSXP: [type=NULL]."
  const Rcpp::CharacterVector names = geneScore.attr("names");
  std::vector<std::string> geneNames(names.size());
  for (R_xlen_t i = 0; i < names.size(); ++i) geneNames[i] = CHAR(STRING_ELT(names, i));
  return geneNames;
}

int convertPermutationCount(SEXP nPerm) {
  const int count = convertScalar<int>(nPerm);
  // The matrix needs nPerm + 1 columns, one for the observed run.
  if (count < 0 || count == INT_MAX) {
    const std::string given = count == NA_INTEGER ? "NA" : std::to_string(count);
    throw std::invalid_argument("nPerm must be a whole number from 0 to " +
                                std::to_string(INT_MAX - 1) + ", not " + given + ".");
  }
  return count;
}

// The analyses convert in slightly different orders; which refusal a call
// reports when several arguments are wrong depends on it.
Arguments convertArguments(Tail tail, SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                           SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight) {
  Arguments args;
  args.genesetFile = Rcpp::as<std::string>(genesetFile);
  args.minGenesetSize = convertScalar<int>(minGenesetSize);
  args.maxGenesetSize = convertScalar<int>(maxGenesetSize);
  args.geneScore = unwindSafely([geneScore] { return Rcpp::NumericVector(geneScore); });
  if (tail == Tail::One) {
    args.geneNames = readGeneNames(args.geneScore);
    args.weight = convertScalar<double>(weight);
  } else {
    args.weight = convertScalar<double>(weight);
    args.geneNames = readGeneNames(args.geneScore);
  }
  args.nPerm = convertPermutationCount(nPerm);
  args.fdrCutoff = convertScalar<float>(fdrCutoff);
  return args;
}

void warnNoGeneset() {
  Rcpp::unwindProtect([]() -> SEXP {
    Rf_warning("%s", noGenesetWarning);
    return R_NilValue;
  });
}

// Bytes of physical memory, or 0 where the system does not tell.
double physicalMemory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) return static_cast<double>(pages) * pageSize;
#endif
  return 0;
}

// The score matrix holds genesetCount x (nPerm + 1) doubles. A size that can
// never be held is refused before the first score: more cells than an R
// vector can index, or more bytes than the machine's physical memory. Left
// to the allocation, such a size would fail with a bare std::bad_alloc at
// best, and where the system promises more memory than it has, R would be
// killed while the matrix is zero-filled.
void checkScoreMatrixSize(int genesetCount, int columns) {
  const double cells = static_cast<double>(genesetCount) * columns;
  const double bytes = cells * sizeof(double);
  const double memory = physicalMemory();
  char reason[160];
  if (cells > static_cast<double>(R_XLEN_T_MAX)) {
    std::snprintf(reason, sizeof reason, "%.3g cells, more than an R vector can hold", cells);
  } else if (memory > 0 && bytes > memory) {
    std::snprintf(reason, sizeof reason, "%.3g GB, more than the %.3g GB of memory of this machine",
                  bytes / 1e9, memory / 1e9);
  } else {
    return;
  }
  throw std::length_error("the score matrix of " + std::to_string(genesetCount) +
                          " gene sets x " + std::to_string(columns) +
                          " runs (nPerm + 1) would need " + reason +
                          "; use fewer permutations or fewer gene sets");
}

SEXP buildResultTable(const ResultRows& rows, Tail tail) {
  Rcpp::List columns = Rcpp::List::create(
      Rcpp::Named("GenesetName") = Rcpp::wrap(rows.genesetName),
      Rcpp::Named("Size") = Rcpp::wrap(rows.size),
      Rcpp::Named("NES") = Rcpp::wrap(rows.nes),
      Rcpp::Named("Nominal P-value") = Rcpp::wrap(rows.nominalP),
      Rcpp::Named("FDR Q-value") = Rcpp::wrap(rows.fdrQ));
  if (tail == Tail::Two) columns.push_back(Rcpp::wrap(rows.direction), "Direction");
  return Rcpp::DataFrame(columns);
}

SEXP seedsSymbol() {
  static const SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

SEXP findSeeds() {
  return unwindSafely([] { return Rf_findVarInFrame(R_GlobalEnv, seedsSymbol()); });
}

// .Random.seed[1] holds the generator kind plus 100 x the normal kind plus
// 10,000 x the sample kind; kind 3 is Mersenne-Twister.
bool isMersenneTwister(SEXP seeds) {
  if (TYPEOF(seeds) != INTSXP || XLENGTH(seeds) < 1) return false;
  const int kinds = INTEGER(seeds)[0];
  return kinds != NA_INTEGER && kinds >= 0 && kinds % 100 == 3;
}

// R's generator state, when the generator is Mersenne-Twister.
struct MersenneState {
  int kinds;
  MersenneTwister::State words;
};

// R works on a copy of .Random.seed that can differ from it: loading it, R
// fixes a corrupt position or all-zero words; without it, R randomised its
// state and has not saved it yet. So R saves its state first, and the state
// is read back from there. Under any other kind nothing is saved here.
std::optional<MersenneState> readMersenneState() {
  const SEXP given = findSeeds();
  if (given != R_UnboundValue && !isMersenneTwister(given)) return std::nullopt;
  unwindSafely([] {
    PutRNGstate();
    return true;
  });
  const SEXP seeds = findSeeds();
  if (!isMersenneTwister(seeds) || XLENGTH(seeds) != 1 + MersenneTwister::stateSize ||
      INTEGER(seeds)[1] < 0) {
    return std::nullopt;
  }
  MersenneState state{INTEGER(seeds)[0], {}};
  std::copy_n(INTEGER(seeds) + 1, MersenneTwister::stateSize, state.words.begin());
  return state;
}

// Stores the state in .Random.seed as a fresh vector and has R load it, so
// that R's own copy, which R saves again when the analysis ends, agrees.
void storeMersenneState(int kinds, const MersenneTwister::State& words) {
  unwindSafely([&] {
    const SEXP seeds = Rf_protect(Rf_allocVector(INTSXP, 1 + MersenneTwister::stateSize));
    INTEGER(seeds)[0] = kinds;
    std::copy(words.begin(), words.end(), INTEGER(seeds) + 1);
    Rf_defineVar(seedsSymbol(), seeds, R_GlobalEnv);
    Rf_unprotect(1);
    GetRNGstate();
    return true;
  });
}

// The permutations of gene positions for the null, as RcppArmadillo's
// sampler without replacement draws them from R's generator. Under
// Mersenne-Twister the stream is continued here from R's state, a block of
// uniforms per permutation, and the state is handed back to R by
// storeState; under any other generator RcppArmadillo's sampler draws every
// uniform from R. Both give the same permutations and leave R's generator
// where nPerm x genes uniforms take it.
class PermutationSource {
 public:
  PermutationSource(int genes, int nPerm) : genes_(genes) {
    if (genes > 0 && nPerm > 0) {
      if (const std::optional<MersenneState> state = readMersenneState()) {
        kinds_ = state->kinds;
        sampler_.emplace(state->words, genes);
        return;
      }
    }
    positions_.set_size(genes);
    std::iota(positions_.begin(), positions_.end(), 0);
  }

  std::span<const int> next() {
    if (sampler_) return sampler_->next();
    // Permuting positions rather than scores draws exactly as permuting the
    // scores would, and tells the scorer which gene's score each gene
    // carries. An Armadillo vector keeps the permutations off R's heap.
    dealt_ = Rcpp::RcppArmadillo::sample(positions_, genes_, false, uniform_);
    return {dealt_.memptr(), static_cast<std::size_t>(genes_)};
  }

  // The state after the permutations drawn so far; R's own generator holds
  // its state already.
  void storeState() const {
    if (sampler_) storeMersenneState(kinds_, sampler_->state());
  }

 private:
  int genes_;
  int kinds_ = 0;
  std::optional<PermutationSampler> sampler_;
  arma::Col<int> positions_;
  const Rcpp::NumericVector uniform_ = Rcpp::NumericVector(0);
  arma::Col<int> dealt_;
};

SEXP runAnalysis(Tail tail, SEXP geneScoreArg, SEXP genesetFile, SEXP minGenesetSize,
                 SEXP maxGenesetSize, SEXP nPermArg, SEXP fdrCutoff, SEXP weight) {
  Arguments args = convertArguments(tail, geneScoreArg, genesetFile, minGenesetSize,
                                    maxGenesetSize, nPermArg, fdrCutoff, weight);
  const GeneIndex index = buildGeneIndex(std::move(args.geneNames));
  // A user interrupt can stop the read: the path may name an endless device.
  const GenesetCollection sets =
      readGenesets(args.genesetFile, index, args.minGenesetSize, args.maxGenesetSize,
                   [] { Rcpp::checkUserInterrupt(); });
  if (sets.genesetCount == 0) warnNoGeneset();

  checkScoreMatrixSize(sets.genesetCount, args.nPerm + 1);

  const int genes = static_cast<int>(args.geneScore.size());
  const std::span<const double> geneScore(args.geneScore.begin(), genes);
  EsMatrix es(sets.genesetCount, args.nPerm + 1);
  std::vector<int> geneRank(genes);
  fillRanks(geneScore, geneScore, geneRank);
  const ScoringInput input{geneScore, geneRank, sets.genesetMembers, args.weight != 0.0, tail};
  RunScorer scorer(input);
  fillScoreColumn(es, 0, scorer, {});

  PermutationSource permutations(genes, args.nPerm);
  try {
    fillNullColumns(es, scorer, [&]() -> std::span<const int> {
      Rcpp::checkUserInterrupt();
      return permutations.next();
    });
  } catch (...) {
    // The permutations drawn so far stay drawn; the failure in flight is the
    // one to report, whatever storing the state runs into.
    try {
      permutations.storeState();
    } catch (...) {
    }
    throw;
  }
  permutations.storeState();

  ResultRows rows;
  if (sets.genesetCount > 0) {
    const SignCounts counts = countSigns(es);
    normaliseEnrichmentScores(es);
    rows = collectResultRows(es, counts, sets, args.fdrCutoff, tail);
  }
  return buildResultTable(rows, tail);
}

// The boundary both entry points share: R's random-number scope stays open
// for the whole analysis, and every exception becomes an R condition once
// the C++ frames are gone (BEGIN_RCPP / END_RCPP).
SEXP callAnalysis(Tail tail, SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                  SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight) {
  BEGIN_RCPP
  Rcpp::RObject result;  // declared first, so it outlives the scope's closing
  Rcpp::RNGScope rngScope;
  result = runAnalysis(tail, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                       fdrCutoff, weight);
  return result;
  END_RCPP
}

}  // namespace

// The generated wrappers pass straight through (rng = false): opening the
// scope there as well would leave it open whenever the error raised in here
// jumps over the wrapper.

// [[Rcpp::export(name = "onetailedGSEA", rng = false)]]
RcppExport SEXP OnetailedGSEA(SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                              SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight) {
  return callAnalysis(Tail::One, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                      fdrCutoff, weight);
}

// [[Rcpp::export(name = "twotailedGSEA", rng = false)]]
RcppExport SEXP TwotailedGSEA(SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                              SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight) {
  return callAnalysis(Tail::Two, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                      fdrCutoff, weight);
}
