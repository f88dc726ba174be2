# Seeded analyses at a size where every shortcut of the scorer is exercised:
# heavy ties, NaN and zero scores, scores out of order, genes listed twice on
# a line, names the file does not know, a set larger than the gene list.
# Their tables and generator states are kept in fixtures/pinned-results.rds;
# fixtures/make-pinned-results.R rewrites that file, which should only ever
# be needed when the results are meant to change.

pinnedScores <- function(seed, n, nanCount = 0L, shuffled = 0L, zeros = 0L) {
  set.seed(seed)
  scores <- sort(round(stats::rnorm(n), 1), decreasing = TRUE)
  if (zeros > 0L) scores[sample(n, zeros)] <- 0
  if (shuffled > 0L) {
    moved <- sample(n, shuffled)
    scores[moved] <- scores[sample(moved)]
  }
  if (nanCount > 0L) scores[sample(n, nanCount)] <- NaN
  stats::setNames(scores, sprintf("g%05d", seq_len(n)))
}

pinnedGmt <- function(seed, genes, sets) {
  set.seed(seed)
  sizes <- round(exp(stats::runif(sets, log(3), log(400))))
  lines <- vapply(seq_len(sets), function(i) {
    repeats <- i %% 3L == 0L
    members <- sample(genes, if (repeats) sizes[i] else min(sizes[i], length(genes)), repeats)
    if (i %% 5L == 0L) members <- c(members, "unknown1", members[1L])
    paste(c(sprintf("set%03d", i), "na", members), collapse = "\t")
  }, "")
  lines <- c(lines, paste(c("everything", "na", genes, genes[1:5]), collapse = "\t"))
  path <- tempfile(fileext = ".gmt")
  writeLines(lines, path)
  path
}

pinnedCases <- list(
  list(name = "ties", scores = list(1, 4000), gmt = list(2, 90), nPerm = 150, weight = 1),
  list(name = "ties unweighted", scores = list(1, 4000), gmt = list(2, 90), nPerm = 120, weight = 0),
  list(name = "NaN, zeros, out of order", scores = list(3, 3000, 25, 300, 200), gmt = list(4, 70),
       nPerm = 130, weight = 1),
  list(name = "zeros, out of order", scores = list(7, 2500, 0, 150, 300), gmt = list(8, 60),
       nPerm = 110, weight = 1),
  list(name = "small list", scores = list(5, 60, 2, 0, 10), gmt = list(6, 25), nPerm = 400,
       weight = 2)
)

runPinnedCases <- function() {
  results <- list()
  for (case in pinnedCases) {
    scores <- do.call(pinnedScores, case$scores)
    gmt <- do.call(pinnedGmt, c(case$gmt[1L], list(names(scores)), case$gmt[2L]))
    for (routine in c("OnetailedGSEA", "TwotailedGSEA")) {
      set.seed(11)
      table <- .Call(routine, scores, gmt, 1L, 100000L, case$nPerm, 1e30, case$weight,
                     PACKAGE = "Korvanthelmic")
      results[[paste(case$name, routine)]] <- list(table = table, state = randomState())
    }
    unlink(gmt)
  }
  results
}
