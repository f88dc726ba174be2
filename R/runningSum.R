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
       emptyKey = !all(nzchar(keys)), separator = hasSeparator(keys), rank = rank,
       tied = anyDuplicated(geneScore) > 0L)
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
# members (`members`: `position` in geneScore, set by set, in the order
# listed, and the `size` of every set; a position listed twice is two hits).
#
# Hits are placed at their gene's rank and sorted by it. A hit steps the sum
# up by its absolute score over the total of all hits (by 1 over their
# number when unweighted), and every gene that is not a hit steps it down by
# 1 over their number, counted from the ranks. The score is offered just
# before and just after every hit and kept when it beats the best so far,
# strictly: the largest (never below 0) one-tailed, the farthest from 0
# two-tailed. The totals and the running sums are added up one hit at a
# time, in the analysis's order, so that the scores are the analysis's to
# the bit; the rest is done for all hits at once.
#
# Returns per set the `enrichmentScore`, `counted` (hits included in the sum
# where the score was reached) and the `total` of the hit weights, and per
# hit, sorted by set and rank, its `set`, `position`, 0-based `rank`, `step`
# weight and whether it is in the `leading` edge.
walkGenesets <- function(geneScore, index, members, weighted, twoTailed) {
  if (!is.list(members) || is.null(members$size)) {
    members <- list(position = unlist(members, use.names = FALSE), size = lengths(members))
  }
  n <- length(geneScore)
  size <- members$size
  setCount <- length(size)
  set <- entrySets(size)
  position <- as.integer(members$position)
  rank0 <- index$rank[position]
  hitWeight <- if (weighted) abs(unname(geneScore))[rank0 + 1L] else rep(1, length(rank0))
  first <- cumsum(size) - size
  last <- first + size
  total <- numeric(setCount)
  total[size > 0L] <- sumWithinSets(hitWeight, size)[last[size > 0L]]  # in member order

  # Genes tied in score share a rank and go in position order.
  sorted <- if (index$tied) {
    order(set, rank0, position, method = "radix")
  } else {
    order(set, rank0, method = "radix")
  }
  position <- position[sorted]
  rank0 <- rank0[sorted]
  step <- hitWeight[sorted]
  unit <- step / total[set]
  after <- sumWithinSets(unit, size)
  before <- c(0, after[-length(after)])
  nonEmpty <- which(size > 0L)
  before[first[nonEmpty] + 1L] <- 0
  penalty <- (rank0 - (sequence(size) - 1L)) * (1 / (n - size))[set]
  valueBefore <- before - penalty
  valueAfter <- after - penalty
  rm(before, after, unit, penalty)

  # Of the values offered in turn (before hit 1, after it, before hit 2,
  # ...), the first that is the largest is an after value, or the before
  # value of the same hit where the two are equal, since a hit never steps
  # the sum down; the first that is the smallest is a before value. NaN is
  # never taken, nor anything that does not beat the starting 0.
  best <- numeric(setCount)
  counted <- integer(setCount)
  top <- firstExtreme(valueAfter, set, first[nonEmpty], decreasing = TRUE)
  high <- valueAfter[top]
  beforeToo <- !is.na(valueBefore[top]) & valueBefore[top] == high
  highCounted <- top - first[nonEmpty] - beforeToo
  highAt <- 2L * highCounted + beforeToo  # its place among the values offered
  takeHigh <- !is.na(high) & high > 0
  if (twoTailed) {
    bottom <- firstExtreme(valueBefore, set, first[nonEmpty], decreasing = FALSE)
    low <- valueBefore[bottom]
    lowCounted <- bottom - first[nonEmpty] - 1L
    takeLow <- !is.na(low) & low < 0
    lowFirst <- takeLow & (!takeHigh | -low > high | (-low == high & 2L * lowCounted + 1L < highAt))
    takeHigh <- takeHigh & !lowFirst
    best[nonEmpty[lowFirst]] <- low[lowFirst]
    counted[nonEmpty[lowFirst]] <- lowCounted[lowFirst]
  }
  best[nonEmpty[takeHigh]] <- high[takeHigh]
  counted[nonEmpty[takeHigh]] <- highCounted[takeHigh]

  # Positive: the hits up to the last one counted at the peak; negative: the
  # hits from the first one not yet counted to the bottom. Hits tied in rank
  # with that boundary hit go with it.
  boundary <- rep(NA_integer_, setCount)
  up <- best > 0
  down <- best < 0
  boundary[up] <- rank0[first[up] + counted[up]]
  boundary[down] <- rank0[first[down] + counted[down] + 1L]
  leading <- (up[set] & rank0 <= boundary[set]) | (down[set] & rank0 >= boundary[set])
  list(enrichmentScore = best, counted = counted, total = total, set = set,
       position = position, rank = rank0, step = step, leading = leading)
}

# The entry of each group (`set`, sorted, groups starting after `first`) of
# the largest (`decreasing`) or smallest `value`, the first of equal ones;
# NaN last.
firstExtreme <- function(value, set, first, decreasing) {
  order(set, value, decreasing = c(FALSE, decreasing), method = "radix")[first + 1L]
}

# The running sums of `x` within consecutive groups of `size` entries, each
# added one entry at a time in order (x1, then x1 + x2, ...): one pass per
# entry number, over the groups that have an entry of that number.
sumWithinSets <- function(x, size) {
  if (length(x) == 0L) return(x)
  first <- cumsum(size) - size + 1L
  bySize <- order(size, decreasing = TRUE, method = "radix")
  start <- first[bySize]
  longer <- rev(cumsum(rev(tabulate(size))))  # the number of groups with j entries or more
  for (j in seq_along(longer)[-1L]) {
    at <- start[seq_len(longer[j])] + (j - 1L)
    x[at] <- x[at] + x[at - 1L]
  }
  x
}

# The leading-edge genes of every walked set: a character vector per set of
# its leading hits' names, each gene once, in rank order.
leadingGenes <- function(walk, index) {
  hit <- walk$leading
  # Sorted by set and rank, a gene listed twice in a set is next to itself.
  again <- c(FALSE, walk$set[-1L] == walk$set[-length(walk$set)] &
                      walk$position[-1L] == walk$position[-length(walk$position)])
  hit <- hit & !again
  setCount <- length(walk$enrichmentScore)
  owner <- structure(walk$set[hit], levels = as.character(seq_len(setCount)), class = "factor")
  unname(split(index$keys[walk$position[hit]], owner))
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

# The members (positions in geneScore) of the sets named `genesetNames`
# among `sets` (genesetMembers() of the argument `name`): the first set of
# each name. Given the result's `rows` of these names, where a name
# repeats, the set of the row's size, ES and leading edge, as far as the
# row has them, walked with `walk` (geneScore, weighted, twoTailed). Where
# the row still fits several sets that differ, the first is taken, with a
# warning.
namedMembers <- function(sets, index, genesetNames, name = "genesetFile", rows = NULL,
                         walk = NULL) {
  found <- match(genesetNames, sets$name)
  if (anyNA(found)) {
    if (!is.null(sets$trouble)) {
      refuse("cannot read the gene-set file '", sets$path, "' (`", name, "`): ",
             sets$trouble, ".")
    }
    refuse("there is no gene set named ", quotedList(genesetNames[is.na(found)]),
           " in `", name, "`.")
  }
  repeated <- genesetNames %in% sets$name[duplicated(sets$name)]
  unsure <- character()
  for (row in which(repeated)) {
    candidate <- which(sets$name == genesetNames[row])
    members <- membersOf(sets, candidate)
    fits <- rep(TRUE, length(candidate))
    if (!is.null(rows)) {
      if (!is.null(rows$Size)) fits <- fits & lengths(members) == rows$Size[row]
      es <- rows$ES[row]
      edge <- if (is.list(rows$LeadingEdge)) rows$LeadingEdge[[row]] else rows$LeadingEdge[row]
      if (any(fits) && (length(es) && !is.na(es) || length(edge) && !anyNA(edge))) {
        walked <- walkGenesets(walk$geneScore, index, members[fits], walk$weighted,
                               walk$twoTailed)
        same <- rep(TRUE, sum(fits))
        if (length(es) && !is.na(es)) same <- same & walked$enrichmentScore == es
        if (length(edge) && !anyNA(edge)) {
          if (is.character(edge) && length(edge) == 1L) edge <- splitLeadingEdge(edge)
          same <- same & vapply(leadingGenes(walked, index), identical, NA, edge)
        }
        fits[fits] <- same
      }
    }
    if (!any(fits)) fits <- rep(TRUE, length(candidate))
    distinct <- unique(lapply(members[fits], sort))
    if (length(distinct) > 1L) unsure <- c(unsure, genesetNames[row])
    found[row] <- candidate[fits][1L]
  }
  if (length(unsure)) {
    warning(warningCondition(paste0(
      "`", name, "` holds several different sets named ", quotedList(unique(unsure)),
      " that the given ", if (is.null(rows)) "name" else "row", " fits alike; the first ",
      "of them is used. Give each set its own name."), call = userCall()))
  }
  membersOf(sets, found)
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
#' @param contrast For scores of several contrasts (a matrix or list, as
#'   [RadaVivuRIRE()] takes them), the name of the contrast whose scores are
#'   walked. Not needed for rows of a result of several contrasts: each row
#'   is walked with the scores of its own `Contrast`.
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
                        twoTailed = NULL, contrast = NULL) {
  refuseMissing("geneScore", "genesetFile", "genesetNames")
  byRow <- is.null(contrast) && isContrastScores(geneScore) && is.data.frame(genesetNames) &&
    "Contrast" %in% names(genesetNames)
  if (!byRow) {
    geneScore <- contrastScoresFor(geneScore, contrast,
                                   if (is.data.frame(genesetNames)) genesetNames)
    return(leadingEdgeOf(geneScore, genesetFile, genesetNames, weight, twoTailed))
  }
  # Rows of several contrasts: each walked on its own contrast's scores,
  # the gene sets read once.
  if (!is.list(genesetFile)) checkGenesetPath(genesetFile, "genesetFile")
  genesets <- readGenesets(genesetFile)
  contrastOf <- as.character(genesetNames$Contrast)
  edges <- vector("list", nrow(genesetNames))
  for (contrast in unique(contrastOf)) {
    rows <- which(contrastOf == contrast)
    edges[rows] <- leadingEdgeOf(contrastScoresFor(geneScore, contrast), genesets,
                                 genesetNames[rows, , drop = FALSE], weight, twoTailed)
  }
  stats::setNames(edges, as.character(genesetNames$GenesetName))
}

# leadingEdge() of the scores of one contrast.
leadingEdgeOf <- function(geneScore, genesetFile, genesetNames, weight, twoTailed) {
  twoTailed <- settingOf(twoTailed, genesetNames, "twoTailed", twoTailedFor(genesetNames))
  checkFlag(twoTailed, "twoTailed")
  weighted <- checkWeight(settingOf(weight, genesetNames, "weight", TRUE))
  geneScore <- checkGeneScore(geneScore)
  rows <- if (is.data.frame(genesetNames)) genesetNames
  genesetNames <- checkGenesetNames(genesetNames)
  if (!is.list(genesetFile)) checkGenesetPath(genesetFile, "genesetFile")
  if (length(genesetNames) == 0L) return(stats::setNames(list(), character()))
  index <- geneIndex(geneScore)
  sets <- genesetMembers(genesetFile, index)
  members <- namedMembers(sets, index, genesetNames, rows = rows,
                          walk = list(geneScore = geneScore, weighted = weighted,
                                      twoTailed = twoTailed))
  walk <- walkGenesets(geneScore, index, members, weighted, twoTailed)
  warnOnWalkedScores(rows, walk$enrichmentScore)
  stats::setNames(leadingGenes(walk, index), genesetNames)
}

# A warning when rows of a result carry an ES other than the walk's: the
# scores, the gene sets or the settings are not the analysis's. A table
# read back from a file holds 15 digits.
warnOnWalkedScores <- function(rows, walked) {
  es <- rows$ES
  if (is.null(es) || !is.numeric(es) || length(es) != length(walked)) return(invisible())
  differ <- !is.na(es) & !(abs(es - walked) <= 1e-12 * pmax(1, abs(es)))
  if (any(differ)) {
    first <- which(differ)[1L]
    warning(warningCondition(paste0(
      sum(differ), " of the rows carry an ES that the walk does not give (",
      shownName(rows$GenesetName[first]), ": ", format(es[first], digits = 6), " in the row, ",
      format(walked[first], digits = 6), " walked); give the scores, gene sets and settings ",
      "of the analysis."), call = userCall()))
  }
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
