# What the benchmarks share: their name=value arguments and the data sets
# they time, each generated with a fixed seed. A script sources it with
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=",
#     commandArgs(FALSE), value = TRUE))), "common.R"))
# and then has `args` and option().
args <- commandArgs(trailingOnly = TRUE)

# The value of argument name=value, or `default`.
option <- function(name, default) {
  given <- sub(paste0("^", name, "="), "", grep(paste0("^", name, "="), args, value = TRUE))
  if (length(given)) given else default
}

# The data sets below are lists of decreasing scores, a gene-set file, the
# bounds on set size the calls use, and the sets with their member entries.

# A .gmt file of `members` (a list of gene vectors), sets named by `prefix`.
writeSets <- function(members, prefix) {
  lines <- vapply(seq_along(members), function(i) {
    paste(c(sprintf("%s%05d", prefix, i), "na", members[[i]]), collapse = "\t")
  }, "")
  gmt <- tempfile(fileext = ".gmt")
  writeLines(lines, gmt)
  gmt
}

# Decreasing normal scores and `sets` sets of distinct genes, sizes
# log-uniform in 15..500.
syntheticData <- function(genes, sets, seed = 20261222L) {
  set.seed(seed)
  names <- sprintf("GENE%05d", seq_len(genes))
  scores <- sort(stats::setNames(stats::rnorm(genes), names), decreasing = TRUE)
  sizes <- round(exp(stats::runif(sets, log(15), log(500))))
  members <- lapply(sizes, function(size) sample(names, size))
  list(scores = scores, gmt = writeSets(members, "SET"), minSize = 15L, maxSize = 500L,
       sets = sets, entries = sum(sizes))
}

# MSigDB-like: 25,000 genes, 15,000 sets whose sizes are log-normal with
# median 35, held within 5..2,000. A gene's popularity is log-normal too, so
# that a few genes are in a thousand sets or more and many in a handful;
# each set draws its distinct genes by popularity.
msigdbData <- function(genes = 25000L, sets = 15000L, seed = 20261223L) {
  set.seed(seed)
  names <- sprintf("GENE%05d", seq_len(genes))
  scores <- sort(stats::setNames(stats::rnorm(genes), names), decreasing = TRUE)
  sizes <- pmin(2000L, pmax(5L, as.integer(round(stats::rlnorm(sets, log(35), 1)))))
  popularity <- cumsum(stats::rlnorm(genes, 0, 1))
  popularity <- popularity / popularity[genes]
  draw <- function(count) names[findInterval(stats::runif(count), popularity) + 1L]
  members <- lapply(sizes, function(size) {
    picked <- unique(draw(size))
    while (length(picked) < size) picked <- unique(c(picked, draw(size - length(picked))))
    picked
  })
  list(scores = scores, gmt = writeSets(members, "MSIG"), minSize = 5L, maxSize = 2000L,
       sets = sets, entries = sum(sizes))
}

realData <- function(dir) {
  scores <- readRankedGenes(file.path(dir, "naive-th1.rnk"))
  gmt <- file.path(dir, "reactome-mouse.gmt")
  # Member entries of the sets the analysis keeps (15..500 known genes). In
  # this file (no quotes, CRs or NULs) a set's members are its non-empty
  # tab-separated fields after the name, the description included.
  fields <- lapply(strsplit(readLines(gmt), "\t", fixed = TRUE), function(f) f[nzchar(f)][-1L])
  sizes <- vapply(fields, function(genes) sum(genes %in% names(scores)), 0L)
  kept <- sizes >= 15 & sizes <= 500
  list(scores = scores, gmt = gmt, minSize = 15L, maxSize = 500L, sets = sum(kept),
       entries = sum(sizes[kept]))
}
