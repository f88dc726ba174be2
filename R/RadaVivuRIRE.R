#' Preranked gene-set enrichment analysis
#'
#' Scores every gene set against a ranked list of gene scores with a
#' running-sum enrichment score, builds a null distribution from `nPerm`
#' random permutations of the scores over the genes, and reports the sets
#' whose false-discovery-rate q-value is within `fdrCutoff`.
#'
#' @section Gene sets:
#' `genesetFile` is either the path of a tab-delimited gene-set file or a
#' named list of character vectors. In the file each line is one gene set:
#' fields are separated by one or more TABs, the first field is the set's
#' name and every further field is looked up among `names(geneScore)`. In
#' the usual `.gmt` layout the second field is a description; it is looked
#' up like the others and counts only if it happens to be a gene name. Gene
#' names are matched exactly, case included. A list is written to a
#' temporary file of that format, one line per element (name, then genes),
#' which is removed when the analysis ends; missing and empty gene names in
#' it are dropped.
#'
#' A set is analysed when the number of its genes found among
#' `names(geneScore)` lies between `minGenesetSize` and `maxGenesetSize`,
#' both inclusive. When no set is, the function warns and returns a table
#' without rows.
#'
#' @section The analysis:
#' Walking down the ranked list, the running sum of a set steps up at each
#' of its genes (by the gene's absolute score over the total of the set's,
#' or by the same amount for every gene when `weight` is 0) and down at
#' every other gene, and ends at 0. The one-tailed analysis keeps the
#' largest value of the running sum as the enrichment score (ES), the
#' two-tailed one the value farthest from 0 with its sign. Genes with tied
#' scores share one rank. [plotRunningSum()] draws the running sum and
#' [leadingEdge()] lists the genes before its extreme.
#'
#' The null distribution scores every set again on `nPerm` random
#' permutations of the scores over the genes. NES is the ES divided by the
#' mean null score of the same sign and set, so that sets of different sizes
#' compare; the nominal p-value is the share of the set's null scores of the
#' same sign that are at least as extreme; the q-value compares, for the
#' NES of a set, the share of all null NES at least as extreme with the
#' share of all observed NES at least as extreme, each within its sign.
#' p-values and q-values are rounded to four significant digits and the
#' q-value is not capped at 1. Rows are in the order of the sets in
#' `genesetFile`.
#'
#' The permutations draw `nPerm * length(geneScore)` uniform numbers from R's
#' generator: call [set.seed()] first for reproducible results. A
#' permutation deals the scores out to the genes by their positions in the
#' ordered list, so genes with tied scores must also come in the same order
#' for the same results: sorting keeps tied genes in the order given, and
#' [readRankedGenes()] keeps the order of the file.
#'
#' The scores of all runs are held at once, 8 bytes for each kept set and
#' each of the `nPerm + 1` runs. A call whose scores would take more than the
#' machine's physical memory, the memory free when the call starts (free RAM,
#' buffers and swap; memory the file cache holds counts as used) or the
#' process's limits (`ulimit -v`, `ulimit -d`) stops with an error naming
#' that bound once the file is read, before the first permutation. Memory
#' that runs out all the same is an error of class `"std::bad_alloc"` that
#' says what did not fit and how big it was. A call can be interrupted, or
#' stopped by [setTimeLimit()] with R's own time-limit error, while it reads
#' the file and between permutations; the generator then holds the state
#' after the permutations drawn so far.
#'
#' @param geneScore Named numeric vector of gene scores, for example log fold
#'   changes or signed t statistics; its names are the gene names that the
#'   gene sets refer to. It is sorted into decreasing order if it is not
#'   already, tied genes keeping their order. Names and scores must not be
#'   missing, and scores must be finite.
#' @param genesetFile Gene sets: the path of a tab-delimited gene-set file
#'   such as a `.gmt` file, or a named list of character vectors of gene
#'   names (see the section Gene sets).
#' @param minGenesetSize,maxGenesetSize Smallest and largest number of a set's
#'   genes found in `geneScore` for the set to be analysed; whole numbers.
#' @param nPerm Number of permutations, a whole number from 0.
#' @param fdrCutoff Largest q-value reported; 0.25 is the customary
#'   threshold for this analysis, `Inf` reports every set.
#' @param weight 0 for an unweighted running sum; any other number weighs
#'   each gene of a set by the absolute value of its score.
#' @param twoTailed `FALSE` for the one-tailed analysis (enrichment at the
#'   top of the list), `TRUE` for the two-tailed one (at either end).
#'
#' @return A data frame with one row per reported set and the columns
#'   `GenesetName`, `Size` (the set's genes found in `geneScore`), `NES`
#'   (normalised enrichment score), `Nominal.P.value` and `FDR.Q.value`; the
#'   two-tailed analysis adds `Direction`, `"UP"` for a set at the top of the
#'   list (NES from 0) and `"DOWN"` for one at the bottom.
#' @seealso [readRankedGenes()] to read a `.rnk` file, [plotRunningSum()] for
#'   the enrichment plot of a set, [leadingEdge()] for its leading-edge genes.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#'
#' # A gene-set file holds one set per line: its name, a description, then
#' # its genes, all separated by TABs.
#' cat(substr(readLines(gmt, n = 2), 1, 70), sep = "\n")
#'
#' # Sets gathered at the top of the list.
#' set.seed(1)
#' up <- RadaVivuRIRE(scores, gmt)
#' up[order(up$FDR.Q.value), ]
#'
#' # Sets gathered at either end, with 15 to 500 genes, unweighted.
#' set.seed(1)
#' both <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
#'                      nPerm = 1000, fdrCutoff = 0.05, weight = 0,
#'                      twoTailed = TRUE)
#' both
#'
#' # Gene sets as a named list, scores in any order.
#' sets <- list(HIGH = names(scores)[1:40], MIXED = names(scores)[seq(1, 3000, by = 75)])
#' set.seed(1)
#' RadaVivuRIRE(sample(scores), sets, fdrCutoff = Inf)
RadaVivuRIRE <- function(geneScore, genesetFile, minGenesetSize = 15,
                         maxGenesetSize = 500, nPerm = 1000, fdrCutoff = 0.25,
                         weight = 1, twoTailed = FALSE) {
  geneScore <- checkGeneScore(geneScore)
  sets <- if (is.list(genesetFile)) {
    checkGenesetList(genesetFile, "genesetFile")
  } else {
    checkGenesetPath(genesetFile, "genesetFile")
  }
  checkNumber(minGenesetSize, "minGenesetSize", whole = TRUE, lowest = 0)
  checkNumber(maxGenesetSize, "maxGenesetSize", whole = TRUE, lowest = 0)
  if (minGenesetSize > maxGenesetSize) {
    refuse("`minGenesetSize` (", minGenesetSize, ") must not exceed `maxGenesetSize` (",
         maxGenesetSize, ").")
  }
  checkNumber(nPerm, "nPerm", whole = TRUE, lowest = 0)
  checkNumber(fdrCutoff, "fdrCutoff")
  checkNumber(weight, "weight")
  checkFlag(twoTailed, "twoTailed")

  path <- sets
  if (is.list(sets)) {
    path <- writeGenesetFile(sets)
    on.exit(unlink(path), add = TRUE)
  }
  analysis <- if (twoTailed) twotailedGSEA else onetailedGSEA
  analysis(geneScore, path, minGenesetSize, maxGenesetSize, nPerm, fdrCutoff, weight)
}

checkGeneScore <- function(geneScore) {
  if (!is.numeric(geneScore) || length(geneScore) == 0L) {
    refuse("`geneScore` must be a non-empty numeric vector of gene scores named by ",
         "gene, e.g. setNames(table$score, table$gene).")
  }
  if (is.null(names(geneScore)) || anyNA(names(geneScore))) {
    refuse("`geneScore` must be named: its names are the gene names that the ",
         "gene sets refer to.")
  }
  if (anyNA(geneScore)) {
    refuse("`geneScore` must not contain missing values; drop them first, ",
         "e.g. geneScore[!is.na(geneScore)].")
  }
  if (any(is.infinite(geneScore))) {
    refuse("`geneScore` must hold finite scores; ",
         quotedList(names(geneScore)[is.infinite(geneScore)]), " are infinite.")
  }
  if (is.unsorted(rev(geneScore))) {
    geneScore <- geneScore[order(geneScore, decreasing = TRUE, method = "radix")]
  }
  geneScore
}

checkString <- function(x, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    refuse("`", name, "` must be a single file path.")
  }
}

checkFlag <- function(x, name) {
  if (!isTRUE(x) && !isFALSE(x)) {
    refuse("`", name, "` must be TRUE or FALSE.")
  }
}

checkNumber <- function(x, name, whole = FALSE, lowest = -Inf) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= lowest &&
    (!whole || (x == trunc(x) && x < .Machine$integer.max))
  if (!ok) {
    what <- if (whole) "a whole number" else "a number"
    if (is.finite(lowest)) what <- paste(what, "of at least", lowest)
    refuse("`", name, "` must be ", what, ".")
  }
}

# Stops with a message that names the call of the package function the user
# made (RadaVivuRIRE(...), not the helper that found the problem).
refuse <- function(...) {
  stop(errorCondition(paste0(...), call = userCall()))
}

userCall <- function() {
  ns <- topenv(environment(userCall))
  exported <- mget(getNamespaceExports(ns), envir = ns)
  for (frame in rev(seq_len(sys.nframe() - 1L))) {
    f <- sys.function(frame)
    if (any(vapply(exported, identical, NA, f))) return(sys.call(frame))
  }
  NULL
}
