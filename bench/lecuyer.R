# Times the analysis of the naive-vs-Th1 ranking with the Reactome sets that
# ship in the package's extdata under R's two usual generators, the default
# Mersenne-Twister and L'Ecuyer-CMRG (the usual choice for parallel streams),
# alternating the two call by call in this one process after one untimed
# call of each: this machine's speed drifts too much between runs for
# separate runs to compare. Prints the median seconds of each, the ratio of
# the medians, and the spread of the ratios of the pairs.
#   Rscript bench/lecuyer.R                 # 10,000 permutations, 7 pairs
#   Rscript bench/lecuyer.R reps=11 nPerm=1000 lib=/some/lib
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
reps <- as.integer(option("reps", 7L))
nPerm <- as.numeric(option("nPerm", 10000))
lib <- option("lib", NULL)
library(Korvanthelmic, lib.loc = lib)

extdata <- function(file) system.file("extdata", file, package = "Korvanthelmic")
scores <- readRankedGenes(extdata("naive-th1.rnk"))
gmt <- extdata("reactome-mouse.gmt")
kinds <- c("Mersenne-Twister", "L'Ecuyer-CMRG")
saved <- RNGkind()
timeUnder <- function(kind) {
  RNGkind(kind)
  set.seed(1)
  seconds <- system.time(suppressMessages(RadaVivuRIRE(scores, gmt, nPerm = nPerm)))[["elapsed"]]
  RNGkind(saved[1])
  seconds
}

for (kind in kinds) timeUnder(kind)
times <- matrix(NA_real_, reps, length(kinds), dimnames = list(NULL, kinds))
for (i in seq_len(reps)) {
  # Which of the two goes first alternates too.
  for (kind in if (i %% 2 == 1) kinds else rev(kinds)) times[i, kind] <- timeUnder(kind)
}

cat(sprintf("%d genes, %s permutations, %d pairs\n", length(scores),
            format(nPerm, big.mark = ","), reps))
for (kind in kinds) {
  cat(sprintf("%-18s median %.3f s (%.3f to %.3f)\n", kind, median(times[, kind]),
              min(times[, kind]), max(times[, kind])))
}
pairs <- times[, 2] / times[, 1]
cat(sprintf("ratio L'Ecuyer-CMRG / Mersenne-Twister: %.3f of the medians; pairs %.3f to %.3f, quartiles %.3f to %.3f\n",
            median(times[, 2]) / median(times[, 1]), min(pairs), max(pairs),
            stats::quantile(pairs, 0.25), stats::quantile(pairs, 0.75)))
