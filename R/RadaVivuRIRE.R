#' Preranked gene-set enrichment analysis
#'
#' Scores every gene set of a tab-delimited gene-set file against a ranked
#' list of gene scores with a running-sum enrichment score, builds a null
#' distribution from `nPerm` random permutations of the scores over the genes,
#' and reports the sets whose false-discovery-rate q-value is within
#' `fdrCutoff`.
#'
#' Each line of `genesetFile` is one gene set: fields are separated by one or
#' more TABs, the first field is the set's name and every further field is
#' looked up among `names(geneScore)` (in a `.gmt` file the second field is a
#' description, which counts only if it happens to be a gene name). A set is
#' kept when the number of its fields that match a gene lies between
#' `minGenesetSize` and `maxGenesetSize`, both inclusive. When no set is kept
#' the function warns and returns a table without rows.
#'
#' The one-tailed analysis keeps the largest value of the running sum, the
#' two-tailed one the value farthest from 0 with its sign. Scores are
#' normalised by the mean null score of the same sign and set; p-values and
#' q-values are rounded to four significant digits and the q-value is not
#' capped at 1. Rows are in the order of the sets in the file.
#'
#' The permutations draw `nPerm * length(geneScore)` uniform numbers from R's
#' generator: call [set.seed()] first for reproducible results.
#'
#' The scores of all runs are held at once, 8 bytes for each kept set and
#' each of the `nPerm + 1` runs. A call whose scores would take more than the
#' machine's physical memory stops with an error once the file is read,
#' before the first permutation; smaller sizes are left to the system's
#' allocator. A call can be interrupted while it reads the file and between
#' permutations; the generator then holds the state after the permutations
#' drawn so far.
#'
#' @param geneScore Named numeric vector of gene scores. It is sorted into
#'   decreasing order if it is not already; names must not be missing.
#' @param genesetFile Path of a tab-delimited gene-set file such as a `.gmt`
#'   file.
#' @param minGenesetSize,maxGenesetSize Smallest and largest number of a set's
#'   genes found in `geneScore` for the set to be analysed.
#' @param nPerm Number of permutations, a whole number from 0.
#' @param fdrCutoff Largest q-value reported.
#' @param weight 0 for an unweighted running sum; any other value weighs each
#'   hit by the absolute value of its score.
#' @param twoTailed `FALSE` for the one-tailed analysis (enrichment at the
#'   top of the list), `TRUE` for the two-tailed one (either end).
#'
#' @return A data frame with one row per reported set and the columns
#'   `GenesetName`, `Size` (matched genes), `NES` (normalised enrichment
#'   score), `Nominal.P.value` and `FDR.Q.value`; the two-tailed analysis adds
#'   `Direction`, `"UP"` or `"DOWN"`.
#' @seealso [readRankedGenes()], [plotRunningSum()]
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "naive-th1.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
#'
#' # A gene-set file holds one set per line: name, description, genes, all
#' # separated by TABs.
#' cat(substr(readLines(gmt, n = 1), 1, 80), "\n")
#'
#' set.seed(1)
#' up <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
#'                    nPerm = 100, fdrCutoff = 0.05)
#' head(up)
#'
#' set.seed(1)
#' both <- RadaVivuRIRE(scores, gmt, nPerm = 100, fdrCutoff = 0.05,
#'                      twoTailed = TRUE)
#' table(both$Direction)
RadaVivuRIRE <- function(geneScore, genesetFile, minGenesetSize = 15,
                         maxGenesetSize = 500, nPerm = 1000, fdrCutoff = 0.25,
                         weight = 1, twoTailed = FALSE) {
  geneScore <- checkGeneScore(geneScore)
  checkString(genesetFile, "genesetFile")
  checkNumber(minGenesetSize, "minGenesetSize", whole = TRUE, lowest = 0)
  checkNumber(maxGenesetSize, "maxGenesetSize", whole = TRUE, lowest = 0)
  checkNumber(nPerm, "nPerm", whole = TRUE, lowest = 0)
  checkNumber(fdrCutoff, "fdrCutoff")
  checkNumber(weight, "weight")
  if (!isTRUE(twoTailed) && !isFALSE(twoTailed)) {
    stop("`twoTailed` must be TRUE or FALSE.", call. = FALSE)
  }
  genesetFile <- path.expand(genesetFile)
  if (twoTailed) {
    .Call("TwotailedGSEA", geneScore, genesetFile, minGenesetSize,
          maxGenesetSize, nPerm, fdrCutoff, weight, PACKAGE = "Korvanthelmic")
  } else {
    .Call("OnetailedGSEA", geneScore, genesetFile, minGenesetSize,
          maxGenesetSize, nPerm, fdrCutoff, weight, PACKAGE = "Korvanthelmic")
  }
}

checkGeneScore <- function(geneScore) {
  if (!is.numeric(geneScore) || length(geneScore) == 0L) {
    stop("`geneScore` must be a non-empty numeric vector of gene scores.",
         call. = FALSE)
  }
  if (is.null(names(geneScore)) || anyNA(names(geneScore))) {
    stop("`geneScore` must be named: its names are the gene names that the ",
         "gene-set file refers to.", call. = FALSE)
  }
  if (anyNA(geneScore)) {
    stop("`geneScore` must not contain missing values; drop them first, ",
         "e.g. geneScore[!is.na(geneScore)].", call. = FALSE)
  }
  if (is.unsorted(rev(geneScore))) {
    geneScore <- geneScore[order(geneScore, decreasing = TRUE)]
  }
  geneScore
}

checkString <- function(x, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop("`", name, "` must be a single file path.", call. = FALSE)
  }
}

checkNumber <- function(x, name, whole = FALSE, lowest = -Inf) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= lowest &&
    (!whole || (x == trunc(x) && x < .Machine$integer.max))
  if (!ok) {
    what <- if (whole) "a whole number" else "a number"
    if (is.finite(lowest)) what <- paste(what, "of at least", lowest)
    stop("`", name, "` must be ", what, ".", call. = FALSE)
  }
}
