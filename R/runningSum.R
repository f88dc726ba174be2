# The running sums of gene sets, walked by the rules of the analysis so that
# their extremes are the observed enrichment scores that the analysis
# computes. The result table, the enrichment plot and the leading edge all
# build on them.

# The lookup from gene names to positions in the checked `geneScore`, made
# once per call: `keys` (the matchable names), `separator` (whether each
# holds a TAB or line break), the observed 0-based `rank` of every gene.
# A key equal to an earlier one (possible only through quotes) wins, as in
# the analysis; an empty key (`emptyKey`) matches nothing, and no key is NA.
geneIndex <- function(geneScore) {
  keys <- matchableNames(names(geneScore))
  # match() compares text, translating marked encodings; the analysis
  # compares bytes. Marked as bytes, both sides compare as the analysis does.
  byBytes <- any(Encoding(keys) != "unknown")
  lookup <- keys
  if (byBytes) Encoding(lookup) <- "bytes"
  # match() finds the first equal key, so repeated keys are looked up
  # reversed, for the last to win.
  reversed <- anyDuplicated(lookup) > 0L
  if (reversed) lookup <- rev(lookup)
  # Each score that no other gene shares is found where it stands.
  rank <- seq_along(geneScore) - 1L
  if (anyDuplicated(geneScore)) {
    tied <- which(duplicated(geneScore) | duplicated(geneScore, fromLast = TRUE))
    rank[tied] <- rankLookup(geneScore, geneScore[tied])
  }
  list(keys = keys, lookup = lookup, reversed = reversed, byBytes = byBytes,
       emptyKey = !all(nzchar(keys)), separator = hasSeparator(keys), rank = rank)
}

# The position of each gene in `genes` (NA for none). Fields read from a
# file compare by bytes when the index does; list members compare as R
# strings, since the analysis receives their matches, not their names.
genePositions <- function(index, genes, fromFile = FALSE) {
  if (fromFile && index$byBytes) Encoding(genes) <- "bytes"
  at <- match(genes, index$lookup, incomparables = if (index$emptyKey) "" else FALSE)
  if (index$reversed) length(index$keys) + 1L - at else at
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

# The walks of sets along `geneScore` (decreasing, no NA), each given by its
# members: positions in geneScore, in the order listed, a position listed
# twice being two hits.
#
# Hits are placed at their gene's rank and sorted by it. A hit steps the sum
# up by its absolute score over the total of all hits (by 1 over their
# number when unweighted), and every gene that is not a hit steps it down by
# 1 over their number, counted from the ranks. The score is offered just
# before and just after every hit and kept when it beats the best so far,
# strictly: the largest (never below 0) one-tailed, the farthest from 0
# two-tailed. The sets are walked side by side, hit j of every set at once,
# each sum still added up one hit at a time as in the analysis.
#
# Returns per set the `enrichmentScore`, `counted` (hits included in the sum
# where the score was reached) and the `total` of the hit weights, and per
# hit, sorted by set and rank, its `set`, `position`, 0-based `rank`, `step`
# weight and whether it is in the `leading` edge.
walkGenesets <- function(geneScore, index, members, weighted, twoTailed) {
  n <- length(geneScore)
  setCount <- length(members)
  size <- lengths(members)
  set <- rep.int(seq_len(setCount), size)
  position <- as.integer(unlist(members, use.names = FALSE))
  rank0 <- index$rank[position]
  hitWeight <- if (weighted) abs(unname(geneScore[rank0 + 1L])) else rep(1, length(rank0))

  # Hit j of every set as one block: `blocks(j)` gives the entries of
  # block j, of increasing set, among entries ordered by set.
  nth <- sequence(size)
  byNth <- order(nth, method = "radix")
  blockEnd <- cumsum(tabulate(nth))
  blocks <- function(j) byNth[(if (j == 1L) 1L else blockEnd[j - 1L] + 1L):blockEnd[j]]

  total <- numeric(setCount)
  for (j in seq_along(blockEnd)) {
    at <- blocks(j)
    total[set[at]] <- total[set[at]] + hitWeight[at]  # in member order
  }

  sorted <- order(set, rank0, position, method = "radix")
  position <- position[sorted]
  rank0 <- rank0[sorted]
  step <- hitWeight[sorted]
  missStep <- 1 / (n - size)
  better <- if (twoTailed) {
    function(v, best) !is.na(v) & abs(v) > abs(best)
  } else {
    function(v, best) !is.na(v) & v > best
  }
  best <- numeric(setCount)
  counted <- integer(setCount)
  sum <- numeric(setCount)
  for (j in seq_along(blockEnd)) {
    at <- blocks(j)
    s <- set[at]
    penalty <- (rank0[at] - (j - 1L)) * missStep[s]
    for (after in c(FALSE, TRUE)) {
      if (after) sum[s] <- step[at] / total[s] + sum[s]
      value <- sum[s] - penalty
      taken <- better(value, best[s])
      best[s[taken]] <- value[taken]
      counted[s[taken]] <- j - as.integer(!after)
    }
  }

  # Positive: the hits up to the last one counted at the peak; negative: the
  # hits from the first one not yet counted to the bottom. Hits tied in rank
  # with that boundary hit go with it.
  first <- cumsum(size) - size
  boundary <- rep(NA_integer_, setCount)
  up <- best > 0
  down <- best < 0
  boundary[up] <- rank0[first[up] + counted[up]]
  boundary[down] <- rank0[first[down] + counted[down] + 1L]
  leading <- (up[set] & rank0 <= boundary[set]) | (down[set] & rank0 >= boundary[set])
  list(enrichmentScore = best, counted = counted, total = total, set = set,
       position = position, rank = rank0, step = step, leading = leading)
}

# The leading-edge genes of every walked set: a character vector per set of
# its leading hits' names, each gene once, in rank order.
leadingGenes <- function(walk, index) {
  hit <- walk$leading & !duplicated(walk$set * (length(index$keys) + 1) + walk$position)
  genes <- split(index$keys[walk$position[hit]],
                 factor(walk$set[hit], levels = seq_along(walk$enrichmentScore)))
  unname(genes)
}

# The walk of one set, as plotRunningSum() draws it: the hits in rank order
# (`field`, the gene's name; `position` in geneScore; 1-based `rank`), the `enrichmentScore`, the
# `leading` flag per hit, the leading-edge genes (`leadingEdge`), the `peak`
# (1-based position where the sum reaches the score, NA for a score of 0)
# and the `runningSum` at every position of the list.
walkGeneset <- function(geneScore, index, positions, weighted, twoTailed) {
  n <- length(geneScore)
  walk <- walkGenesets(geneScore, index, list(positions), weighted, twoTailed)
  rank0 <- walk$rank
  best <- walk$enrichmentScore
  counted <- walk$counted
  peak <- NA_integer_
  if (best > 0) peak <- rank0[counted] + 1L
  if (best < 0) peak <- rank0[counted + 1L]

  hitsSoFar <- cumsum(tabulate(rank0 + 1L, n))
  upAt <- numeric(n)
  up <- rowsum(walk$step / walk$total, rank0 + 1L)
  upAt[as.integer(rownames(up))] <- up[, 1L]
  runningSum <- unname(cumsum(upAt) - (seq_len(n) - hitsSoFar) * (1 / (n - length(rank0))))
  list(field = index$keys[walk$position], position = walk$position, rank = rank0 + 1L,
       enrichmentScore = best,
       leading = walk$leading, leadingEdge = leadingGenes(walk, index)[[1L]], peak = peak,
       runningSum = runningSum)
}

# The members (positions in geneScore) of the sets named `genesetNames` in
# `genesets` (a checked path or table, the argument `name`), the first set
# of each name; or, given the result's `rows` of these names, where a name
# repeats, the first set of it with the row's size and, when the row has
# one, the row's ES walked with `walk` (geneScore, weighted, twoTailed).
namedMembers <- function(genesets, index, genesetNames, name = "genesetFile", rows = NULL,
                         walk = NULL) {
  if (is.character(genesets)) {
    lines <- readGenesetLines(genesets)
    setName <- lines$name
    membersOf <- function(k) lineMembers(lines, index, k)
    missingHint <- if (!any(nzchar(lines$rest))) {
      "; the file holds no TAB, and its fields must be separated by TABs"
    }
  } else {
    setName <- genesets$name
    end <- cumsum(genesets$size)
    membersOf <- function(k) {
      lapply(k, function(k) {
        genes <- genesets$gene[seq_len(genesets$size[k]) + end[k] - genesets$size[k]]
        position <- genePositions(index, genes)
        unique(position[!is.na(position)])
      })
    }
    missingHint <- NULL
  }
  found <- match(genesetNames, setName)
  if (anyNA(found)) {
    refuse("there is no gene set named ", quotedList(genesetNames[is.na(found)]),
           " in `", name, "`", missingHint, ".")
  }
  if (!is.null(rows) && "Size" %in% names(rows) && anyDuplicated(setName)) {
    for (row in which(genesetNames %in% setName[duplicated(setName)])) {
      candidate <- which(setName == genesetNames[row])
      members <- membersOf(candidate)
      sized <- lengths(members) == rows$Size[row]
      candidate <- candidate[sized]
      es <- rows$ES[row]
      if (length(candidate) > 1L && length(es) && !is.na(es)) {
        walked <- walkGenesets(walk$geneScore, index, members[sized], walk$weighted,
                               walk$twoTailed)$enrichmentScore
        candidate <- candidate[walked == es]
      }
      if (length(candidate)) found[row] <- candidate[1L]
    }
  }
  membersOf(found)
}

# The setting `name` of the analysis behind `x`, when `given` is NULL:
# `otherwise` for anything but a result of RadaVivuRIRE().
settingOf <- function(given, x, name, otherwise) {
  if (!is.null(given)) return(given)
  settings <- analysisSettings(x)
  if (is.null(settings)) otherwise else settings[[name]]
}

# Whether to walk `x` two-tailed when no setting says: a table two-tailed
# when it comes from the two-tailed analysis (it has a Direction column),
# names as the default analysis.
twoTailedFor <- function(x) !is.data.frame(x) || hasDirection(x)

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
#' [RadaVivuRIRE()] reports the leading edge of every reported set in its
#' `LeadingEdge` column; this function gives it for any set.
#'
#' Genes with tied scores share one rank and are all in, or all out of, the
#' leading edge. A set whose score is 0 (one-tailed, a set with no positive
#' stretch; or a set with no gene in the list) has an empty leading edge.
#'
#' @inheritParams RadaVivuRIRE
#' @param genesetNames Names of gene sets in `genesetFile`, or a data frame
#'   returned by [RadaVivuRIRE()], whose `GenesetName` column is used (a
#'   result without rows gives an empty list). Where names repeat in
#'   `genesetFile`, a name stands for the first set of that name, and a row
#'   of the result for the first one of the row's size and `ES`.
#' @param weight,twoTailed The weighting and the tails of the walk, as in
#'   [RadaVivuRIRE()]. By default those of the analysis when `genesetNames`
#'   is its result; for names, those of its default (weighted, two-tailed);
#'   for another data frame, weighted, and two-tailed exactly when it has a
#'   `Direction` column.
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
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' edges <- leadingEdge(scores, gmt, result)
#' lengths(edges)
#' identical(edges[["TOP_PLANTED_1"]],
#'           result$LeadingEdge[[match("TOP_PLANTED_1", result$GenesetName)]])
#'
#' # The one-tailed, unweighted walk of a set, whatever the result was.
#' leadingEdge(scores, gmt, "TOP_PLANTED_1", weight = 0, twoTailed = FALSE)
leadingEdge <- function(geneScore, genesetFile, genesetNames, weight = NULL,
                        twoTailed = NULL) {
  refuseMissing("geneScore", "genesetFile", "genesetNames")
  twoTailed <- settingOf(twoTailed, genesetNames, "twoTailed", twoTailedFor(genesetNames))
  checkFlag(twoTailed, "twoTailed")
  weighted <- checkWeight(settingOf(weight, genesetNames, "weight", TRUE))
  geneScore <- checkGeneScore(geneScore)
  rows <- if (is.data.frame(genesetNames)) genesetNames
  genesetNames <- checkGenesetNames(genesetNames)
  genesets <- genesetInput(genesetFile)
  if (length(genesetNames) == 0L) return(stats::setNames(list(), character()))
  index <- geneIndex(geneScore)
  members <- namedMembers(genesets, index, genesetNames, rows = rows,
                          walk = list(geneScore = geneScore, weighted = weighted,
                                      twoTailed = twoTailed))
  walk <- walkGenesets(geneScore, index, members, weighted, twoTailed)
  stats::setNames(leadingGenes(walk, index), genesetNames)
}

# The set names that `genesetNames` gives: a character vector, or the
# GenesetName column of a result table (of any number of rows).
# A factor, as read.csv(stringsAsFactors = TRUE) makes of them, is taken as
# its labels.
checkGenesetNames <- function(genesetNames, name = "genesetNames") {
  asNames <- function(x) if (is.factor(x)) as.character(x) else x
  if (is.data.frame(genesetNames) && is.character(asNames(genesetNames$GenesetName))) {
    return(asNames(genesetNames$GenesetName))
  }
  genesetNames <- asNames(genesetNames)
  if (!is.character(genesetNames) || length(genesetNames) == 0L || anyNA(genesetNames)) {
    refuse("`", name, "` must give gene-set names: a character vector, or rows of ",
           "the result of RadaVivuRIRE().")
  }
  genesetNames
}
