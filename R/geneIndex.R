# The lookup from gene names to positions and observed ranks in the checked
# scores, made once per call.

# The lookup from gene names to positions in the checked `geneScore`, made
# once per call: `keys` (the matchable names), the observed 0-based `rank`
# of every gene and whether any genes are `tied` in score.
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
  tied <- anyDuplicated(geneScore) > 0L
  if (tied) {
    shared <- which(duplicated(geneScore) | duplicated(geneScore, fromLast = TRUE))
    rank[shared] <- rankLookup(geneScore, geneScore[shared])
  }
  list(keys = keys, lookup = lookup, reversed = reversed, byBytes = byBytes,
       emptyKey = !all(nzchar(keys)), rank = rank, tied = tied)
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
