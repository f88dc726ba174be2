# The R layer's share of a call: RadaVivuRIRE() with every set reported
# against the native routine alone on the same file, alternating call by
# call in this one process (the machine's speed drifts by tens of percent
# over minutes), medians and their ratio with the spread of the ratios.
#   Rscript bench/r-layer.R [lib=/some/lib] [reps=7] [nPerm=1000]
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- sub(paste0("^", name, "="), "", grep(paste0("^", name, "="), args, value = TRUE))
  if (length(given)) given else default
}
lib <- option("lib", NULL)
reps <- as.integer(option("reps", 7L))
nPerm <- as.integer(option("nPerm", 1000L))
library(Korvanthelmic, lib.loc = lib)

# MSigDB-like: 25,000 genes, 15,000 sets of log-normal size (median 35, 5 to
# 2,000), genes drawn by a log-normal popularity; as bench/bench.R makes it.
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
  gmt <- tempfile(fileext = ".gmt")
  writeLines(vapply(seq_along(members), function(i) {
    paste(c(sprintf("MSIG%05d", i), "na", members[[i]]), collapse = "\t")
  }, ""), gmt)
  list(scores = scores, gmt = gmt, minSize = 5L, maxSize = 2000L)
}
extdata <- system.file("extdata", package = "Korvanthelmic", lib.loc = lib)
shapes <- list(
  real = list(scores = readRankedGenes(file.path(extdata, "naive-th1.rnk")),
              gmt = file.path(extdata, "reactome-mouse.gmt"), minSize = 15L, maxSize = 500L),
  msigdb = msigdbData()
)
native <- asNamespace("Korvanthelmic")$twotailedGSEA
rows <- lapply(names(shapes), function(label) {
  d <- shapes[[label]]
  callNative <- function() native(d$scores, d$gmt, d$minSize, d$maxSize, nPerm, Inf, 1)
  callR <- function() suppressMessages(RadaVivuRIRE(d$scores, d$gmt, d$minSize, d$maxSize, nPerm))
  timed <- function(f) { set.seed(1); gc(); system.time(f())[["elapsed"]] }
  timed(callNative); timed(callR)
  runs <- vapply(seq_len(reps), function(i) {
    if (i %% 2) c(timed(callNative), timed(callR)) else rev(c(timed(callR), timed(callNative)))
  }, c(0, 0))
  ratios <- runs[2, ] / runs[1, ]
  data.frame(shape = label, nPerm = nPerm, native_s = round(stats::median(runs[1, ]), 3),
             RadaVivuRIRE_s = round(stats::median(runs[2, ]), 3),
             ratio = round(stats::median(ratios), 3),
             ratio_range = sprintf("%.3f-%.3f", min(ratios), max(ratios)))
})
cat("Median seconds over", reps, "alternating runs, two-tailed, every set reported\n")
print(do.call(rbind, rows), row.names = FALSE)
