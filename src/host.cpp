// The host: the two analyses as R calls them. Converts and checks the
// arguments, bounds the memory of the score matrix, continues R's random
// stream (natively under Mersenne-Twister and L'Ecuyer-CMRG), runs the
// analysis from the gene index to the statistics, turns every failure into
// an R error or warning, builds the result table, and registers the
// routines.
#include "host.h"

#include <RcppArmadilloExtensions/sample.h>
// Rcpp leaves its unwind protection out of its evaluator here (see Makevars);
// the analysis still needs it around the host calls below.
#include <Rcpp/unwindProtect.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "genesets.h"
#include "sampler.h"
#include "scoring.h"
#include "significance.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace {

// R/RadaVivuRIRE.R's noSetWarning recognises this word for word.
const char* const noGenesetWarning =
    "No gene-set passed the condition for gene-set size. Please check the option "
    "minGenesetSize and maxGenesetSize. Also, the gene-set file must be tab-delimited "
    "(like .gmt file). Refer to the format of gene-set file in the example code of "
    "RadaVivuRIRE function.";

// Runs a host call that may raise an R error (a coercion warning under
// options(warn = 2), for one) or jump for an interrupt, so that the jump
// first unwinds the C++ frames of the analysis: the RNG scope closes and
// nothing is leaked. The boundary resumes the jump once the stack is clean.
// Only the frames outside the host call unwind; R jumps over the host
// call's own, so it should hold no more than R's protection stack keeps.
template <typename HostCall>
auto unwindSafely(HostCall hostCall) -> decltype(hostCall()) {
  if constexpr (std::is_void_v<decltype(hostCall())>) {
    unwindSafely([&] {
      hostCall();
      return true;
    });
  } else {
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
}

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

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  return text;
}

// An upper bound on the memory a call can take, and what imposes it.
struct MemoryBound {
  double bytes;
  const char* source;
};

#if defined(__linux__)
// The kernel's estimate of the memory a new allocation can take without
// swapping (MemAvailable: free RAM plus the file cache it can drop) plus the
// free swap, from /proc/meminfo; nothing where that file or field is missing.
std::optional<double> availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::optional<double> available;
  double swapFree = 0;
  std::string field;
  double kilobytes = 0;
  std::string unit;
  while (meminfo >> field >> kilobytes >> unit) {
    if (field == "MemAvailable:") available = kilobytes * 1024;
    if (field == "SwapFree:") swapFree = kilobytes * 1024;
  }
  if (available) *available += swapFree;
  return available;
}

// The memory limit of this process's control group, the tightest along its
// path (cgroup v2: memory.max; v1: memory.limit_in_bytes), or nothing when
// none is set. The limit counts the group's file cache too, so it is the
// limit itself rather than what is left under it.
std::optional<double> controlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::optional<double> tightest;
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" (v2) or "4:memory:/path" (v1; several controllers may share it)
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    std::string root;
    std::string file;
    if (controllers == ",,") {
      root = "/sys/fs/cgroup";
      file = "memory.max";
    } else if (controllers.find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    std::string path = line.substr(second + 1);
    while (true) {
      std::ifstream limitFile(root + path + "/" + file);
      double limit = 0;
      // "max", or v1's page-rounded 2^63, means no limit.
      if (limitFile >> limit && limit < 0x1p62 && (!tightest || limit < *tightest)) {
        tightest = limit;
      }
      if (path.empty() || path == "/") break;
      path.resize(path.find_last_of('/'));
    }
  }
  return tightest;
}
#endif

// The bounds that the system tells: the physical memory, the memory
// available as the call starts, the limit of the process's control group
// (a container's limit), and the limits on the process's address space and
// data (ulimit -v, ulimit -d). Where the system tells none, the allocation
// alone decides.
std::vector<MemoryBound> memoryBounds() {
  std::vector<MemoryBound> bounds;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    bounds.push_back({static_cast<double>(pages) * pageSize, "of memory of this machine"});
  }
#endif
#if defined(__linux__)
  if (const std::optional<double> available = availableMemory()) {
    bounds.push_back({*available, "of memory available on this machine now (MemAvailable and "
                                  "free swap)"});
  } else if (struct sysinfo memory {}; sysinfo(&memory) == 0) {
    const double unused = (static_cast<double>(memory.freeram) + memory.bufferram +
                           memory.freeswap) * memory.mem_unit;
    bounds.push_back({unused, "of memory free on this machine now (RAM, buffers and swap)"});
  }
  if (const std::optional<double> limit = controlGroupLimit()) {
    bounds.push_back({*limit, "that this process's control group may hold (its memory limit)"});
  }
#endif
#if defined(__unix__) || defined(__APPLE__)
  const std::pair<int, const char*> limits[] = {
      {RLIMIT_AS, "that this process may address (ulimit -v)"},
      {RLIMIT_DATA, "of data that this process may hold (ulimit -d)"}};
  for (const auto& [resource, source] : limits) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bounds.push_back({static_cast<double>(limit.rlim_cur), source});
    }
  }
#endif
  return bounds;
}

// The score matrix's size and its name in messages, for the check before it
// is allocated and for a failure to allocate it.
double scoreMatrixBytes(int genesetCount, int columns) {
  return static_cast<double>(genesetCount) * columns * sizeof(double);
}

std::string scoreMatrixName(int genesetCount, int columns) {
  return "the score matrix of " + std::to_string(genesetCount) + " gene sets x " +
         std::to_string(columns) + " runs (nPerm + 1)";
}

void checkScoreMatrixSize(int genesetCount, int columns) {
  const double bytes = scoreMatrixBytes(genesetCount, columns);
  const MemoryBound* tightest = nullptr;
  const std::vector<MemoryBound> bounds = memoryBounds();
  for (const MemoryBound& bound : bounds) {
    if (tightest == nullptr || bound.bytes < tightest->bytes) tightest = &bound;
  }
  if (tightest == nullptr || bytes <= tightest->bytes) return;
  throw std::length_error(scoreMatrixName(genesetCount, columns) + " would need " +
                          gigabytes(bytes) + ", more than the " + gigabytes(tightest->bytes) +
                          " " + tightest->source + "; use fewer permutations or fewer gene sets");
}

std::string describeScoreMatrix(int genesetCount, int columns) {
  const double bytes = scoreMatrixBytes(genesetCount, columns);
  char size[64];
  std::snprintf(size, sizeof size, "%.0f bytes (%s)", bytes, gigabytes(bytes).c_str());
  return scoreMatrixName(genesetCount, columns) + ": " + size;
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

SEXP seedsSymbol() {
  static const SEXP symbol = Rf_install(".Random.seed");
  return symbol;
}

SEXP findSeeds() {
  return unwindSafely([] { return Rf_findVarInFrame(R_GlobalEnv, seedsSymbol()); });
}

bool seedsLocked() {
  return findSeeds() != R_UnboundValue && R_BindingIsLocked(seedsSymbol(), R_GlobalEnv);
}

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

// The permutations of gene positions for the null, as RcppArmadillo's
// sampler without replacement draws them from R's generator. Under
// Mersenne-Twister and L'Ecuyer-CMRG the stream is continued here from R's
// state, a block of uniforms per permutation, and the state is handed back
// to R by storeState; under any other generator RcppArmadillo's sampler
// draws every uniform from R. Both give the same permutations and leave R's
// generator where nPerm x genes uniforms take it.
class PermutationSource {
 public:
  PermutationSource(int genes, int nPerm) : genes_(genes) {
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

  std::span<const int> next() {
    if (auto* sampler = std::get_if<MersenneSampler>(&sampler_)) return sampler->next();
    if (auto* sampler = std::get_if<LecuyerSampler>(&sampler_)) return sampler->next();
    // Permuting positions rather than scores draws exactly as permuting the
    // scores would, and tells the scorer which gene's score each gene
    // carries. An Armadillo vector keeps the permutations off R's heap.
    dealt_ = Rcpp::RcppArmadillo::sample(positions_, genes_, false, uniform_);
    return {dealt_.memptr(), static_cast<std::size_t>(genes_)};
  }

  // The state after the permutations drawn so far; R's own generator holds
  // its state already.
  void storeState() const {
    if (const auto* sampler = std::get_if<MersenneSampler>(&sampler_)) {
      storeGeneratorState(kinds_, sampler->state());
    }
    if (const auto* sampler = std::get_if<LecuyerSampler>(&sampler_)) {
      storeGeneratorState(kinds_, sampler->state());
    }
  }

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
  const ScoringInput input{geneScore, geneRank, sets.genesetMembers, args.weight != 0.0, tail};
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
