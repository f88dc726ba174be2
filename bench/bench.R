# Times the analysis on the shipped example data and on a synthetic data set
# of real size (20,000 genes, 3,000 sets). Prints median seconds over the
# repetitions and the cost per permutation.
#   Rscript bench/bench.R                 # all cases
#   Rscript bench/bench.R quick           # skip the 10,000-permutation case
#   Rscript bench/bench.R lib=/some/lib   # time the build installed there
args <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% args
lib <- sub("^lib=", "", grep("^lib=", args, value = TRUE))
library(Korvanthelmic, lib.loc = if (length(lib)) lib)
cat("Korvanthelmic from", dirname(find.package("Korvanthelmic")), "\n")

example <- list(
  scores = readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic")),
  gmt = system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
)

synthetic <- local({
  set.seed(42)
  genes <- sprintf("G%05d", 1:20000)
  scores <- sort(stats::setNames(stats::rnorm(20000), genes), decreasing = TRUE)
  gmt <- tempfile(fileext = ".gmt")
  sizes <- round(exp(stats::runif(3000, log(15), log(500))))
  writeLines(vapply(seq_along(sizes), function(i) {
    paste(c(sprintf("SET%04d", i), "na", sample(genes, sizes[i])), collapse = "\t")
  }, ""), gmt)
  list(scores = scores, gmt = gmt)
})

timeCase <- function(label, data, nPerm, twoTailed, reps) {
  seconds <- vapply(seq_len(reps), function(i) {
    set.seed(i)
    system.time(RadaVivuRIRE(data$scores, data$gmt, 15, 500, nPerm = nPerm,
                             fdrCutoff = 0.25, twoTailed = twoTailed))[["elapsed"]]
  }, 0)
  data.frame(case = label, genes = length(data$scores), nPerm = nPerm,
             tails = if (twoTailed) 2L else 1L, reps = reps,
             median_s = stats::median(seconds),
             ms_per_perm = 1000 * stats::median(seconds) / max(nPerm, 1))
}

cases <- rbind(
  timeCase("example", example, 1000, FALSE, 5),
  timeCase("example", example, 1000, TRUE, 5),
  timeCase("synthetic", synthetic, 1000, FALSE, 3),
  timeCase("synthetic", synthetic, 1000, TRUE, 3),
  if (!quick) timeCase("synthetic", synthetic, 10000, TRUE, 1)
)
print(cases, row.names = FALSE, digits = 3)
