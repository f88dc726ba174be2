# Three two-tailed calls at 10,000 permutations on the real naive-vs-Th1
# ranking with Reactome sets, after one short warm-up call: a steady load
# for a profiler.
#   perf record -g Rscript bench/profile-real.R /some/lib
#   perf report --no-children --sort symbol
args <- commandArgs(trailingOnly = TRUE)
library(Korvanthelmic, lib.loc = if (length(args)) args[1])
dir <- "../shared/data"
if (!dir.exists(dir)) dir <- system.file("extdata", package = "Korvanthelmic")
scores <- readRankedGenes(file.path(dir, "naive-th1.rnk"))
gmt <- file.path(dir, "reactome-mouse.gmt")
set.seed(1)
invisible(Korvanthelmic:::twotailedGSEA(scores, gmt, 15, 500, 200, 1, 1))
print(system.time(for (i in 1:3) Korvanthelmic:::twotailedGSEA(scores, gmt, 15, 500, 10000, 1, 1)))
