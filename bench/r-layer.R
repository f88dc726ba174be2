# The R layer's share of a call: RadaVivuRIRE() with every set reported
# against the native routine alone on the same file, alternating call by
# call in this one process (the machine's speed drifts by tens of percent
# over minutes), medians and their ratio with the spread of the ratios.
#   Rscript bench/r-layer.R [lib=/some/lib] [reps=7] [nPerm=1000]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
lib <- option("lib", NULL)
reps <- as.integer(option("reps", 7L))
nPerm <- as.integer(option("nPerm", 1000L))
library(Korvanthelmic, lib.loc = lib)

shapes <- list(real = realData(system.file("extdata", package = "Korvanthelmic", lib.loc = lib)),
               msigdb = msigdbData())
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
