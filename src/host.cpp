// The host: the two analyses as R calls them. Converts and checks the
// arguments, runs the analysis from the gene index to the statistics (the
// memory bounds in memory-bounds.*, R's random stream in random-state.*),
// turns every failure into an R error or warning, builds the result table,
// and registers the routines.
#include "host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "genesets.h"
#include "hit-weights.h"
#include "host-boundary.h"
#include "memory-bounds.h"
#include "random-state.h"
#include "scoring.h"
#include "significance.h"

namespace {

using namespace korvanthelmic;
using namespace korvanthelmic::host;

// R/RadaVivuRIRE.R's noSetWarning recognises this word for word.
const char* const noGenesetWarning =
    "No gene-set passed the condition for gene-set size. Please check the option "
    "minGenesetSize and maxGenesetSize. Also, the gene-set file must be tab-delimited "
    "(like .gmt file). Refer to the format of gene-set file in the example code of "
    "RadaVivuRIRE function.";

// Lets R act on a user interrupt or on a time limit set with setTimeLimit.
// Either arrives as R's own jump, which leaves through unwindSafely: an
// interrupt stays an interrupt and the time limit stays R's error, both
// after the C++ frames are gone. (Rcpp::checkUserInterrupt would report
// the time limit as an interrupt.)
void checkInterrupt() {
  unwindSafely([] { R_CheckUserInterrupt(); });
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

// A number as R users write it, for messages: NA, NaN and Inf by name, any
// other value in full.
std::string describeNumber(double value) {
  if (R_IsNA(value)) return "NA";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// nPerm converts as Rcpp::as<int> converts it, so a fraction is dropped (1.9
// runs once), and must then lie from 0 to INT_MAX - 1: the matrix needs
// nPerm + 1 columns, one for the observed run. A double (or the real part
// of a complex) is checked before the conversion, which would turn a value
// beyond the integers into NA, with a warning, and lose what was given.
int convertPermutationCount(SEXP nPerm) {
  constexpr int largest = INT_MAX - 1;
  const auto refusal = [](const std::string& given) {
    return std::invalid_argument("nPerm, with any fraction dropped, must be from 0 to " +
                                 std::to_string(largest) + ", not " + given + ".");
  };
  if ((TYPEOF(nPerm) == REALSXP || TYPEOF(nPerm) == CPLXSXP) && XLENGTH(nPerm) == 1) {
    const bool real = TYPEOF(nPerm) == REALSXP;
    const double given = real ? REAL(nPerm)[0] : COMPLEX(nPerm)[0].r;
    if (!(given > -1.0 && given < largest + 1.0)) {
      if (real || std::isnan(given)) throw refusal(describeNumber(given));
      const double imaginary = COMPLEX(nPerm)[0].i;
      throw refusal(describeNumber(given) + (imaginary < 0 ? "-" : "+") +
                    describeNumber(std::fabs(imaginary)) + "i");
    }
  }
  const int count = convertScalar<int>(nPerm);
  if (count < 0 || count > largest) {
    throw refusal(count == NA_INTEGER ? "NA" : std::to_string(count));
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

// The warning carries the innermost R function call, as the routine's
// errors do; Rf_warning would take the call of the unwind-protected block,
// which has none. Under options(warn = 2) the warning is an error, which
// leaves through unwindSafely like any other.
void warnNoGeneset() {
  unwindSafely([] {
    Rcpp::Shield<SEXP> call(get_last_call());
    Rf_warningcall(call, "%s", noGenesetWarning);
  });
}

std::string describeReading(const std::string& path) {
  std::string what = "the gene sets read from '" + path + "'";
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  if (!error) what += " (a file of " + std::to_string(bytes) + " bytes)";
  return what;
}

// The column names are R's before data.frame() makes them syntactic
// ("Nominal.P.value"), which R/result.R's resultColumns lists. A set name
// holding a NUL ends there, as every R string does.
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

// `allocating` names what the current step allocates, and how much, for the
// error when memory runs out (see callAnalysis).
SEXP runAnalysis(Tail tail, SEXP geneScoreArg, SEXP genesetFile, SEXP minGenesetSize,
                 SEXP maxGenesetSize, SEXP nPermArg, SEXP fdrCutoff, SEXP weight,
                 std::string& allocating) {
  allocating = "the arguments, with the names of " +
               std::to_string(Rf_xlength(geneScoreArg)) + " genes";
  Arguments args = convertArguments(tail, geneScoreArg, genesetFile, minGenesetSize,
                                    maxGenesetSize, nPermArg, fdrCutoff, weight);
  const int genes = static_cast<int>(args.geneScore.size());
  allocating = "the index of " + std::to_string(genes) + " gene names";
  const GeneIndex index = buildGeneIndex(std::move(args.geneNames));
  allocating = describeReading(args.genesetFile);
  // A user interrupt or a time limit can stop the read.
  const GenesetCollection sets = readGenesets(args.genesetFile, index, args.minGenesetSize,
                                              args.maxGenesetSize, checkInterrupt);
  if (sets.genesetCount == 0) warnNoGeneset();

  checkScoreMatrixSize(sets.genesetCount, args.nPerm + 1);
  allocating = describeScoreMatrix(sets.genesetCount, args.nPerm + 1);
  EsMatrix es(sets.genesetCount, args.nPerm + 1);

  std::size_t members = 0;
  for (const std::vector<int>& set : sets.genesetMembers) members += set.size();
  allocating = "scoring " + std::to_string(sets.genesetCount) + " gene sets of " +
               std::to_string(members) + " members in all over " + std::to_string(genes) +
               " genes";
  const std::span<const double> geneScore(args.geneScore.begin(), genes);
  std::vector<int> geneRank(genes);
  fillRanks(geneScore, geneScore, geneRank);
  const ScoringInput input{geneScore, geneRank, sets.genesetMembers, weighsByScore(args.weight),
                           tail};
  RunScorer scorer(input);
  fillScoreColumn(es, 0, scorer, {});

  PermutationSource permutations(genes, args.nPerm);
  // Checking for an interrupt makes an R object, so it runs before the first
  // permutation and then once per 2^18 genes and member entries scored,
  // about a millisecond of work, rather than before every permutation.
  constexpr double workBetweenChecks = 1 << 18;
  const double workPerPermutation = static_cast<double>(genes) + static_cast<double>(members);
  double workSinceCheck = workBetweenChecks;
  try {
    fillNullColumns(es, scorer, [&]() -> std::span<const int> {
      if (workSinceCheck >= workBetweenChecks) {
        checkInterrupt();
        workSinceCheck = 0;
      }
      workSinceCheck += workPerPermutation;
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

  allocating = "the statistics of " + std::to_string(sets.genesetCount) + " gene sets over " +
               std::to_string(args.nPerm + 1) + " runs";
  ResultRows rows;
  if (sets.genesetCount > 0) {
    const SignCounts counts = countSigns(es);
    normaliseEnrichmentScores(es);
    rows = collectResultRows(es, counts, sets, args.fdrCutoff, tail, Rf_fprec);
  }
  allocating = "the result table of " + std::to_string(rows.nes.size()) + " rows";
  // R may refuse to allocate a column: the analysis's memory is released
  // then, though not the few columns already made.
  return unwindSafely([&] { return buildResultTable(rows, tail); });
}

// Opens R's random-number scope around the analysis and closes it on every
// way out, so that the state after the draws made so far is stored. Storing
// it raises an R error where .Random.seed cannot be assigned (a locked
// binding, say), as R's own generators do. After a successful analysis that
// error ends the call, once the C++ frames are gone and the result is
// released; after a failure, the failure ends the call (see
// closeRandomScopeAfterFailure), so that an interrupt stays an interrupt
// and an error keeps its message.
SEXP analyseInRandomScope(Tail tail, SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                          SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight,
                          std::string& allocating) {
  // Opening reads .Random.seed, which R refuses when it is malformed; the
  // scope is then not open.
  unwindSafely(Rcpp::internal::enterRNGScope);
  Rcpp::RObject result;
  try {
    result = runAnalysis(tail, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                         fdrCutoff, weight, allocating);
  } catch (...) {
    closeRandomScopeAfterFailure();
    throw;
  }
  unwindSafely(Rcpp::internal::exitRNGScope);
  return result;
}

// Raises the R error for an allocation that failed as the boundary raises
// that of any C++ exception (classes "std::bad_alloc", "C++Error", "error",
// "condition"; the innermost R function call), with a message that says
// what did not fit. stop() does not return: its jump leaves through
// unwindSafely and resumes at the boundary.
void raiseMemoryShortfall(const std::string& allocating) {
  static const SEXP stopSymbol = Rf_install("stop");
  const std::string message = "not enough memory for " + allocating;
  unwindSafely([&] {
    Rcpp::Shield<SEXP> call(get_last_call());
    Rcpp::Shield<SEXP> classes(get_exception_classes("std::bad_alloc"));
    Rcpp::Shield<SEXP> condition(make_condition(message, call, R_NilValue, classes));
    Rcpp::Shield<SEXP> stop(Rf_lang2(stopSymbol, condition));
    Rf_eval(stop, R_BaseEnv);
  });
}

// The boundary both entry points share: every exception becomes an R
// condition, and every R jump resumes, once the C++ frames are gone
// (BEGIN_RCPP / END_RCPP). An allocation failure is named after the step
// that made it.
SEXP callAnalysis(Tail tail, SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                  SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight) {
  BEGIN_RCPP
  std::string allocating;
  try {
    return analyseInRandomScope(tail, geneScore, genesetFile, minGenesetSize, maxGenesetSize,
                                nPerm, fdrCutoff, weight, allocating);
  } catch (const std::bad_alloc&) {
    // Raised below, with the exception gone and what the step held freed.
  }
  raiseMemoryShortfall(allocating);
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

// The routines R can call, registered here rather than left to
// compileAttributes, which registers only the generated wrappers and
// whatever names the R code happens to call: the wrappers, which
// R/RcppExports.R calls, and both analyses under their own names for code
// that calls them by name. Looking a name up outside this table is off.
RcppExport SEXP _Korvanthelmic_OnetailedGSEA(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
RcppExport SEXP _Korvanthelmic_TwotailedGSEA(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);

namespace {

constexpr int analysisArguments = 7;

const R_CallMethodDef callRoutines[] = {
    {"_Korvanthelmic_OnetailedGSEA", reinterpret_cast<DL_FUNC>(&_Korvanthelmic_OnetailedGSEA),
     analysisArguments},
    {"_Korvanthelmic_TwotailedGSEA", reinterpret_cast<DL_FUNC>(&_Korvanthelmic_TwotailedGSEA),
     analysisArguments},
    {"OnetailedGSEA", reinterpret_cast<DL_FUNC>(&OnetailedGSEA), analysisArguments},
    {"TwotailedGSEA", reinterpret_cast<DL_FUNC>(&TwotailedGSEA), analysisArguments},
    {nullptr, nullptr, 0}};

}  // namespace

RcppExport void R_init_Korvanthelmic(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callRoutines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
