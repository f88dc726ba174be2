# The running sum of one gene set, walked by the rules of the analysis so
# that its extreme is the observed enrichment score that the analysis
# computes. The enrichment plot and the leading edge both build on it.

# Gene names as the analysis matches them: one layer of surrounding double
# quotes removed from a name that starts with one.
matchableNames <- function(geneNames) {
  quoted <- startsWith(geneNames, "\"")
  geneNames[quoted] <- substr(geneNames[quoted], 2L, nchar(geneNames[quoted]) - 1L)
  geneNames
}

# 0-based positions at which a binary search for each of `x` stops in the
# decreasing vector `scores`: for a value present, the first probe that
# holds an equal value, so that tied genes share one rank.
rankLookup <- function(scores, x) {
  lo <- rep(0L, length(x))
  hi <- rep(length(scores) - 1L, length(x))
  rank <- integer(length(x))
  open <- seq_along(x)
  while (length(open) > 0L) {
    mid <- (lo[open] + hi[open]) %/% 2L
    probe <- scores[mid + 1L]
    value <- x[open]
    below <- !is.na(probe > value) & probe > value
    above <- !below & !is.na(value > probe) & value > probe
    lo[open[below]] <- mid[below] + 1L
    hi[open[above]] <- mid[above] - 1L
    done <- (!below & !above) | hi[open] < lo[open]
    rank[open[done]] <- mid[done]
    open <- open[!done]
  }
  rank
}

# The walk of one set along `geneScore` (named, decreasing, no NA) with the
# set's gene fields `genes`.
#
# Hits are the set's fields that name a gene (the last gene of a repeated
# name), placed at their gene's rank and sorted by it; a field listed twice
# is two hits. A hit steps the sum up by its absolute score over the total of
# all hits (by 1 over their number when `weight` is 0), and every gene that
# is not a hit steps it down by 1 over their number, counted from the ranks.
# The score is offered just before and just after every hit and kept when it
# beats the best so far, strictly: the largest (never below 0) one-tailed,
# the farthest from 0 two-tailed.
#
# Returns the hits in rank order (`field`, `position` in geneScore, 1-based
# `rank`), the `enrichmentScore`, the leading-edge hits (`leading`, logical
# per hit), the `peak` (1-based position where the sum reaches the score, NA
# for a score of 0) and, with `curve = TRUE`, the `runningSum` at every
# position of the list.
walkGeneset <- function(geneScore, genes, weight, twoTailed, curve = FALSE) {
  n <- length(geneScore)
  geneNames <- matchableNames(names(geneScore))
  position <- n + 1L - match(genes, rev(geneNames))
  field <- genes[!is.na(position)]
  position <- position[!is.na(position)]
  rank0 <- rankLookup(geneScore, geneScore[position])
  hitWeight <- if (weight != 0) abs(unname(geneScore[rank0 + 1L])) else rep(1, length(rank0))
  total <- 0
  for (w in hitWeight) total <- total + w  # in member order, one addition at a time

  order <- order(rank0, position, method = "radix")
  field <- field[order]
  position <- position[order]
  rank0 <- rank0[order]
  step <- hitWeight[order]
  m <- length(rank0)
  missStep <- 1 / (n - m)

  better <- if (twoTailed) {
    function(v, best) !is.na(v) && abs(v) > abs(best)
  } else {
    function(v, best) !is.na(v) && v > best
  }
  best <- 0
  counted <- 0L  # hits included in the sum where the best value was reached
  sum <- 0
  for (j in seq_len(m)) {
    penalty <- (rank0[j] - (j - 1L)) * missStep
    if (better(sum - penalty, best)) {
      best <- sum - penalty
      counted <- j - 1L
    }
    sum <- step[j] / total + sum
    if (better(sum - penalty, best)) {
      best <- sum - penalty
      counted <- j
    }
  }

  # Positive: the hits up to the last one counted at the peak; negative: the
  # hits from the first one not yet counted to the bottom. Hits tied in rank
  # with that boundary hit go with it.
  leading <- logical(m)
  peak <- NA_integer_
  if (best > 0) {
    leading <- rank0 <= rank0[counted]
    peak <- rank0[counted] + 1L
  } else if (best < 0) {
    leading <- rank0 >= rank0[counted + 1L]
    peak <- rank0[counted + 1L]
  }

  walk <- list(field = field, position = position, rank = rank0 + 1L,
               enrichmentScore = best, leading = leading, peak = peak)
  if (curve) {
    hitsSoFar <- cumsum(tabulate(rank0 + 1L, n))
    upAt <- numeric(n)
    up <- rowsum(step / total, rank0 + 1L)
    upAt[as.integer(rownames(up))] <- up[, 1L]
    upSoFar <- cumsum(upAt)
    walk$runningSum <- unname(upSoFar - (seq_len(n) - hitsSoFar) * missStep)
  }
  walk
}

# The scores checked and put in decreasing order, and the set or sets named
# by `genesetNames` (names, or the result table whose GenesetName column
# names them) looked up in `genesetFile`: a list of gene fields per name.
genesetFields <- function(genesetFile, genesetNames, name = "genesetNames") {
  if (is.data.frame(genesetNames)) genesetNames <- genesetNames$GenesetName
  if (!is.character(genesetNames) || length(genesetNames) == 0L || anyNA(genesetNames)) {
    refuse("`", name, "` must give gene-set names: a character vector, or rows of ",
         "the result of RadaVivuRIRE().")
  }
  sets <- genesetList(genesetFile)
  found <- match(genesetNames, names(sets))
  if (anyNA(found)) {
    refuse("there is no gene set named ", quotedList(genesetNames[is.na(found)]),
         " in `genesetFile`.")
  }
  stats::setNames(sets[found], genesetNames)
}

# TRUE when `x` is a table from the two-tailed analysis.
hasDirection <- function(x) is.data.frame(x) && "Direction" %in% names(x)

#' Leading-edge genes of gene sets
#'
#' The leading edge of a set is the part of it that drives its enrichment
#' score: for a positive score, the set's genes ranked at or above the point
#' where the running sum reaches its maximum; for a negative score, the
#' genes ranked at or below the point where it reaches its minimum. The
#' running sum is walked exactly as in [RadaVivuRIRE()], so the point is the
#' one at which the analysis found the set's observed enrichment score.
#'
#' Genes with tied scores share one rank and are all in, or all out of, the
#' leading edge. A set whose score is 0 (one-tailed, a set with no positive
#' stretch; or a set with no gene in the list) has an empty leading edge.
#'
#' @inheritParams RadaVivuRIRE
#' @param genesetNames Names of gene sets in `genesetFile`, or a data frame
#'   returned by [RadaVivuRIRE()], whose `GenesetName` column is used. Where
#'   names repeat in `genesetFile`, the first set of that name is used.
#' @param twoTailed `FALSE` to take the maximum of the running sum as the
#'   one-tailed analysis does, `TRUE` to take its extreme on either side as
#'   the two-tailed analysis does. By default `TRUE` exactly when
#'   `genesetNames` is a two-tailed result (one with a `Direction` column).
#' @return A named list with one character vector per set: its leading-edge
#'   genes, named as in the set, in the order of the ranked list (highest
#'   score first).
#' @seealso [plotRunningSum()], which marks the leading edge.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200, twoTailed = TRUE)
#' edges <- leadingEdge(scores, gmt, result)
#' lengths(edges)
#' head(edges[["TOP_PLANTED_1"]])
leadingEdge <- function(geneScore, genesetFile, genesetNames, weight = 1,
                        twoTailed = hasDirection(genesetNames)) {
  checkFlag(twoTailed, "twoTailed")
  geneScore <- checkGeneScore(geneScore)
  checkNumber(weight, "weight")
  sets <- genesetFields(genesetFile, genesetNames)
  lapply(sets, function(genes) {
    walk <- walkGeneset(geneScore, genes, weight, twoTailed)
    unique(walk$field[walk$leading])
  })
}
