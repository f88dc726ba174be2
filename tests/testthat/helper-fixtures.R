# Small shared fixtures: toy gene scores, gene-set files written byte for
# byte, the four native entry points, and probes for warnings, errors and the
# state of R's random-number generator.

rcppRefusal <- c("Rcpp::not_compatible", "C++Error", "error", "condition")

oneTailedColumns <- c("GenesetName", "Size", "NES", "Nominal.P.value", "FDR.Q.value")
twoTailedColumns <- c(oneTailedColumns, "Direction")

# Distinct, decreasing scores on both sides of 0, named G1, G2, ...
toyScores <- function(n = 12L) {
  stats::setNames(seq(n, 1) - (n + 1) / 2, paste0("G", seq_len(n)))
}

# Writes `lines` to a fresh file exactly as given: `eol` after every line,
# the last one included unless `final` is FALSE.
gmtFile <- function(lines, eol = "\n", final = TRUE) {
  path <- tempfile(fileext = ".gmt")
  text <- paste(lines, collapse = eol)
  if (final && length(lines) > 0L) text <- paste0(text, eol)
  writeBin(charToRaw(text), path)
  path
}

# The native routines, each taking the seven arguments positionally.
entryPoints <- list(
  oneWrapper = function(...) Korvanthelmic:::onetailedGSEA(...),
  twoWrapper = function(...) Korvanthelmic:::twotailedGSEA(...),
  oneBare = function(...) .Call("OnetailedGSEA", ..., PACKAGE = "Korvanthelmic"),
  twoBare = function(...) .Call("TwotailedGSEA", ..., PACKAGE = "Korvanthelmic")
)
isTwoTailed <- function(entry) startsWith(entry, "two")

# A valid argument list; fields can be overridden by name.
analysisArgs <- function(...) {
  args <- list(geneScore = toyScores(), genesetFile = gmtFile("S\tna\tG1\tG2\tG3"),
               minGenesetSize = 1, maxGenesetSize = 100, nPerm = 4,
               fdrCutoff = 1, weight = 1)
  utils::modifyList(args, list(...), keep.null = TRUE)
}

callWith <- function(entry, args) do.call(entryPoints[[entry]], unname(args))

catchError <- function(expr) tryCatch(expr, error = function(e) e)

# Evaluates expr, muffling its warnings; returns its value and the warning
# messages in order.
collectWarnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

randomState <- function() get(".Random.seed", envir = globalenv())

# The generator state after `draws` uniforms from `seed`.
stateAfterUniforms <- function(seed, draws) {
  set.seed(seed)
  stats::runif(draws)
  randomState()
}

# Runs `expr` under an elapsed-time limit; returns "timed out" when R's
# time-limit error ends it, "interrupted" when an interrupt does, and its
# value otherwise. Any other error propagates.
underTimeLimit <- function(seconds, expr) {
  timeLimit <- gettext("reached elapsed time limit", domain = "R")
  tryCatch({
    setTimeLimit(elapsed = seconds, transient = TRUE)
    expr
  }, error = function(e) {
    if (!identical(conditionMessage(e), timeLimit)) stop(e)
    "timed out"
  }, interrupt = function(i) "interrupted", finally = setTimeLimit())
}

# The columns of a result that the native analysis gives, as its plain table.
nativeColumns <- function(result) {
  columns <- setdiff(names(result), c("ES", "LeadingEdge", "padj"))
  structure(unclass(result)[columns], row.names = attr(result, "row.names"),
            class = "data.frame")
}

# The small shipped example, and a ranked list written line by line.
smallScores <- function() {
  readRankedGenes(system.file("extdata", "example.rnk", package = "Korvanthelmic"))
}
smallSets <- function() system.file("extdata", "example.gmt", package = "Korvanthelmic")

rnkFile <- function(lines) {
  path <- tempfile(fileext = ".rnk")
  writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), path)
  path
}

# The lines of a plain gene-set file `path` (no quotes, CRs or NULs): a list
# of gene fields (a .gmt line's description first), named by set.
fileFields <- function(path) {
  fields <- lapply(strsplit(readLines(path), "\t", fixed = TRUE), function(f) f[nzchar(f)])
  stats::setNames(lapply(fields, `[`, -1L), vapply(fields, `[`, "", 1L))
}

# Expects the package's R reader to read `file` as the native analysis does:
# the same sets with members, by name and size (and the no-set warning when
# there are none), and the same members, which the analysis must score
# exactly as the file's own sets once they are written out as one gene name
# per member.
expectReadAsNative <- function(file, scores = toyScores(6), label = file) {
  analyse <- function(path) {
    set.seed(5)
    collectWarnings(Korvanthelmic:::twotailedGSEA(scores, path, 1, 1e6, 10, Inf, 1))
  }
  index <- Korvanthelmic:::geneIndex(scores)
  sets <- Korvanthelmic:::genesetMembers(file, index)
  members <- Korvanthelmic:::membersOf(sets, seq_along(sets$name))
  withMembers <- lengths(members) > 0L
  native <- analyse(file)
  expect_identical(list(sets$name[withMembers], lengths(members[withMembers]), native$warnings),
                   list(native$value$GenesetName, native$value$Size,
                        if (!any(withMembers)) Korvanthelmic:::noSetWarning else character()),
                   label = label)
  if (any(withMembers)) {
    written <- gmtFile(paste0("S\t", vapply(members[withMembers], function(m) {
      paste(index$keys[m], collapse = "\t")
    }, "")))
    expect_identical(analyse(written)$value[-1L], native$value[-1L], label = label)
    unlink(written)
  }
}
