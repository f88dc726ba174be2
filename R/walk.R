# The running sums of gene sets, walked by the rules of the analysis so that
# their extremes are the observed enrichment scores that the analysis
# computes. The result table, the enrichment plot and the leading edge all
# build on them.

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
# the bit; the rest is done for all hits of a block of sets at once.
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
  hitCount <- length(members$position)
  absScore <- abs(unname(geneScore))
  # The work goes in blocks of consecutive sets, small enough for their
  # temporaries to stay in cache and be collected young; only the running
  # sums are added up over all sets at once.
  end <- cumsum(size)
  cuts <- unique(c(0L, findInterval(seq_len(hitCount %/% walkBlock) * walkBlock, end), setCount))
  blocks <- lapply(seq_len(length(cuts) - 1L), function(k) {
    sets <- (cuts[k] + 1L):cuts[k + 1L]
    before <- end[sets[1L]] - size[sets[1L]]
    list(sets = sets, hits = seq_len(end[sets[length(sets)]] - before) + before)
  })

  # The totals of the hit weights, added one at a time in member order, as
  # rowsum() adds them; 1s add up to the set's size exactly.
  total <- as.double(size)
  position <- integer(hitCount)
  rank0 <- integer(hitCount)
  for (block in blocks) {
    given <- as.integer(members$position[block$hits])
    inBlock <- entrySets(size[block$sets])
    if (weighted && length(given)) {
      total[block$sets[size[block$sets] > 0L]] <- rowsum(absScore[given], inBlock,
                                                         reorder = FALSE)[, 1L]
    }
    ordered <- orderHits(given, inBlock, length(block$sets), index, n)
    position[block$hits] <- ordered$position
    rank0[block$hits] <- ordered$rank0
  }
  set <- entrySets(size)
  step <- if (weighted) absScore[position] else rep(1, hitCount)
  # The running sums after each hit, added in place: one pass per entry
  # number, over the sets that have an entry of that number. Here rather
  # than in a function of their own, whose argument R would copy: with many
  # sets the copy costs a third of the walk in a session with many
  # packages loaded.
  after <- step / total[set]
  if (hitCount) {
    bySize <- order(size, decreasing = TRUE, method = "radix")
    start <- (end - size + 1L)[bySize]
    longer <- rev(cumsum(rev(tabulate(size))))  # the number of sets with j entries or more
    for (j in seq_along(longer)[-1L]) {
      at <- start[seq_len(longer[j])] + (j - 1L)
      after[at] <- after[at] + after[at - 1L]
    }
    rm(bySize, start)
  }

  best <- numeric(setCount)
  counted <- integer(setCount)
  leading <- logical(hitCount)
  for (block in blocks) {
    extremes <- walkExtremes(after[block$hits], rank0[block$hits], size[block$sets], n, twoTailed)
    best[block$sets] <- extremes$best
    counted[block$sets] <- extremes$counted
    leading[block$hits] <- extremes$leading
  }
  list(enrichmentScore = best, counted = counted, total = total, set = set,
       position = position, rank = rank0, step = step, leading = leading)
}

# The hits per block of walkGenesets(): 2^16 running sums are half a
# megabyte.
walkBlock <- 65536L

# The hits at `position` in geneScore (`index`, geneIndex() of its `n`
# genes) of `setCount` sets, listed set by set (`set` of each): their
# `position` and 0-based `rank0` sorted by set and rank. Genes tied in score
# share a rank and go in position order. Untied, a gene's rank is its
# position less one, so one sort of keys of set and position orders both.
orderHits <- function(position, set, setCount, index, n) {
  if (index$tied) {
    rank0 <- index$rank[position]
    sorted <- order(set, rank0, position, method = "radix")
    return(list(position = position[sorted], rank0 = rank0[sorted]))
  }
  key <- if ((setCount + 1) * n < .Machine$integer.max) {
    set * n + (position - 1L)
  } else {
    set * as.double(n) + (position - 1L)
  }
  rank0 <- as.integer(sort.int(key, method = "radix") %% n)
  list(position = rank0 + 1L, rank0 = rank0)
}

# The scores of consecutive sets of `size` hits from their running sums
# `after` each hit and the hits' 0-based `rank0`, sorted by set and rank, on
# `n` genes: per set the `best` score and the hits `counted` where it is
# reached, and per hit whether it is `leading`.
walkExtremes <- function(after, rank0, size, n, twoTailed) {
  setCount <- length(size)
  set <- entrySets(size)
  first <- cumsum(size) - size
  # Every gene that is not a hit steps the sum down by 1 over their number.
  penalty <- (rank0 - (sequence(size) - 1L)) * (1 / (n - size))[set]
  valueAfter <- after - penalty
  valueBefore <- c(0, after[seq_len(max(length(after) - 1L, 0L))]) - penalty
  nonEmpty <- which(size > 0L)
  atFirst <- first[nonEmpty] + 1L
  valueBefore[atFirst] <- 0 - penalty[atFirst]
  rm(penalty)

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
  # Compared with their sign turned for negative sets, the leading hits are
  # those at or below their set's boundary; a set of score 0 has none.
  boundary <- rep(-1L, setCount)
  up <- best > 0
  down <- best < 0
  boundary[up] <- rank0[first[up] + counted[up]]
  boundary[down] <- -rank0[first[down] + counted[down] + 1L]
  turn <- ifelse(down, -1L, 1L)
  list(best = best, counted = counted, leading = turn[set] * rank0 <= boundary[set])
}

# The entry of each group (`set`, sorted, groups starting after `first`) of
# the largest (`decreasing`) or smallest `value`, the first of equal ones;
# NaN last.
firstExtreme <- function(value, set, first, decreasing) {
  order(set, value, decreasing = c(FALSE, decreasing), method = "radix")[first + 1L]
}

# The leading-edge genes of every walked set: a character vector per set of
# its leading hits' names, each gene once, in rank order.
leadingGenes <- function(walk, index) {
  hit <- which(walk$leading)
  set <- walk$set[hit]
  position <- walk$position[hit]
  # Sorted by set and rank, a gene listed twice in a set is next to itself,
  # and both are leading or neither.
  again <- c(FALSE, set[-1L] == set[-length(set)] & position[-1L] == position[-length(position)])
  if (any(again)) {
    set <- set[!again]
    position <- position[!again]
  }
  setCount <- length(walk$enrichmentScore)
  owner <- structure(set, levels = as.character(seq_len(setCount)), class = "factor")
  unname(split(index$keys[position], owner))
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
