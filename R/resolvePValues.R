#' Resolve p-values of 0 with more permutations
#'
#' Analyses again, with `nPerm` permutations, the sets of a result whose
#' nominal p-value is 0 (or, with `below`, at most `below`), and adds each
#' one's p-value and NES at that number of permutations beside the first
#' analysis's.
#'
#' @section What the resolved p-value is:
#' A set's nominal p-value and NES come from its own null scores alone, so
#' analysing the chosen sets by themselves with `nPerm` permutations gives
#' each the nominal p-value and NES it would have in any analysis at
#' `nPerm` permutations: a finer nominal p-value, whose 0 now bounds the
#' value at `nPerm` instead of the first analysis's permutations. The sets
#' are analysed as [RadaVivuRIRE()] analyses them, one- or two-tailed and
#' weighted or not as the first analysis was, with size bounds that keep
#' every one of them.
#'
#' It is not a new q-value. A q-value compares a set's NES with the null
#' and observed NES of all tested sets, and the others were not analysed
#' again, so the `FDR.Q.value` and `padj` columns stay those of the first
#' analysis, and a resolved p-value is not to be compared with, or used in
#' place of, a q-value. Nor is it to be mixed with the first analysis's
#' p-values in one adjustment for multiple testing: the two rest on
#' different numbers of permutations.
#'
#' @section Memory, time and the generator:
#' The scores of all runs are held at once, 8 bytes for each resolved set
#' and each of the `nPerm + 1` runs; a run estimated to take longer than
#' about 10 seconds says so, with that memory, in a message before it
#' starts. As in [RadaVivuRIRE()], the permutations draw
#' `nPerm * length(geneScore)` uniform numbers from R's generator, so the
#' caller's stream advances by that many draws, and [set.seed()] first makes
#' the result reproducible.
#'
#' @param result A result of [RadaVivuRIRE()] (or rows of one); of a result of
#'   several contrasts, the rows of one contrast (`result[result$Contrast ==
#'   "day1", ]`), with `geneScore` that contrast's scores or those of all.
#' @param geneScore,genesets The gene scores and gene sets the result was
#'   computed from, in any form [RadaVivuRIRE()] takes (`genesets` as its
#'   `genesetFile`). Rows are matched to their sets by name; where names
#'   repeat, by the row's size, ES and leading edge.
#' @param nPerm Number of permutations for the resolved sets, a whole number
#'   from 1.
#' @param below `NULL` to resolve the rows whose nominal p-value is 0, or a
#'   number to resolve those whose nominal p-value is at most `below`.
#' @return `result` with three columns added after its own:
#'   `Resolved.P.value` and `Resolved.NES`, each resolved set's nominal
#'   p-value and NES at `nPerm` permutations, and `Resolved.nPerm`, that
#'   number; rows not analysed again hold `NA` in all three. The first
#'   analysis's columns, the row order and the settings attributes are kept.
#'   Resolving a result again replaces these columns.
#' @seealso [RadaVivuRIRE()], whose message on p-values of 0 this answers.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 100)
#'
#' # The sets at p = 0 after 100 permutations, at 2,000.
#' set.seed(2)
#' resolved <- resolvePValues(result, scores, gmt, nPerm = 2000)
#' resolved[!is.na(resolved$Resolved.P.value),
#'          c("GenesetName", "Nominal.P.value", "Resolved.P.value", "FDR.Q.value")]
resolvePValues <- function(result, geneScore, genesets, nPerm = 100000, below = NULL) {
  refuseMissing("result", "geneScore", "genesets")
  # Sets of different contrasts are not to be compared or mixed here.
  rowsOfContrast(result, NULL, byArgument = FALSE)
  settings <- analysisSettings(result)
  needed <- c("GenesetName", "Size", "NES", "Nominal.P.value", "ES", "LeadingEdge")
  if (!inherits(result, "KorvanthelmicResult") || is.null(settings) ||
      !all(needed %in% names(result))) {
    refuse("`result` must be a result of RadaVivuRIRE(), or rows of one selected with `[`.")
  }
  checkNumber(nPerm, "nPerm", whole = TRUE, lowest = 1)
  if (!is.null(below)) {
    checkNumber(below, "below", lowest = 0)
    if (below > 1) refuse("`below` is a p-value bound, from 0 to 1; it was ", below, ".")
  }
  geneScore <- checkGeneScore(contrastScoresFor(geneScore, NULL, result))
  if (!is.list(genesets)) checkGenesetPath(genesets, "genesets")

  p <- result$Nominal.P.value
  chosen <- which(!is.na(p) & (if (is.null(below)) p == 0 else p <= below))
  if (length(chosen) == 0L) {
    refuse("no row of `result` has a nominal p-value ",
           if (is.null(below)) "of 0" else paste("of at most", below),
           ", so there is nothing to resolve",
           if (is.null(below)) "; give `below` to resolve larger ones, e.g. below = 0.01" else "",
           ".")
  }

  twoTailed <- settings$twoTailed
  weighted <- settings$weight
  index <- geneIndex(geneScore)
  rows <- list(GenesetName = result$GenesetName[chosen], Size = result$Size[chosen],
               ES = result$ES[chosen], LeadingEdge = result$LeadingEdge[chosen])
  members <- namedMembers(genesetMembers(genesets, index, "genesets"), index, rows$GenesetName,
                          name = "genesets", rows = rows,
                          walk = list(geneScore = geneScore, weighted = weighted,
                                      twoTailed = twoTailed))
  warnOnWalkedScores(rows, walkGenesets(geneScore, index, members, weighted,
                                        twoTailed)$enrichmentScore)

  size <- lengths(members)
  adviseOnCost(length(chosen), sum(size), length(geneScore), nPerm)
  sets <- list(name = rows$GenesetName, size = size,
               position = unlist(members, use.names = FALSE), fromFile = FALSE)
  table <- analyseMembers(geneScore, sets, seq_along(chosen), min(size), max(size), nPerm,
                          weighted, twoTailed)

  # Each set comes back as its position among the chosen rows.
  resolvedP <- resolvedNES <- rep(NA_real_, nrow(result))
  resolvedP[chosen[table$set]] <- table$Nominal.P.value
  resolvedNES[chosen[table$set]] <- table$NES
  resolvedN <- rep(NA_integer_, nrow(result))
  resolvedN[chosen] <- as.integer(nPerm)
  result$Resolved.P.value <- resolvedP
  result$Resolved.NES <- resolvedNES
  result$Resolved.nPerm <- resolvedN
  result
}

# Memory and a rough time of analysing `sets` sets of `hits` members in all
# among `genes` genes `nPerm` times. Each permutation shuffles every gene
# and walks every member; about 5 ns for each on a current machine, which
# errs on the long side.
costOf <- function(sets, hits, genes, nPerm) {
  list(bytes = 8 * sets * (nPerm + 1), seconds = 5e-9 * nPerm * (genes + hits))
}

# A message before a run long enough to wait for: how long and how much
# memory it should take.
adviseOnCost <- function(sets, hits, genes, nPerm) {
  cost <- costOf(sets, hits, genes, nPerm)
  if (cost$seconds > 10) {
    message("Resolving ", sets, if (sets == 1L) " set" else " sets", " with nPerm = ",
            format(nPerm, scientific = FALSE, big.mark = ","), " holds ",
            formatBytes(cost$bytes), " (8 bytes per set and run) and should take about ",
            format(signif(cost$seconds, 2)), " s.")
  }
  invisible(cost)
}
