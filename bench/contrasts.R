# Times several contrasts in one call under future's multisession plan with
# 1, 4 and 8 workers: 16 contrasts of the naive-vs-Th1 ranking that ships in
# the package's extdata (each with small noise of its own added to the
# scores), against the Reactome sets beside it, at 10,000 permutations.
# Prints the wall time of each worker count (the workers started before the
# clock starts), the speed-up over 1 worker, the peak resident memory of
# each worker process (VmHWM of /proc/<pid>/status, Linux), the load of
# the machine before and after, and whether the three tables are
# identical().
#   Rscript bench/contrasts.R
#   Rscript bench/contrasts.R contrasts=16 nPerm=10000 workers=1,4,8 lib=/some/lib
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
count <- as.integer(option("contrasts", 16L))
nPerm <- as.numeric(option("nPerm", 10000))
workers <- as.integer(strsplit(option("workers", "1,4,8"), ",")[[1]])
lib <- option("lib", NULL)
if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
library(Korvanthelmic)

extdata <- function(file) system.file("extdata", file, package = "Korvanthelmic")
scores <- readRankedGenes(extdata("naive-th1.rnk"))
gmt <- extdata("reactome-mouse.gmt")
set.seed(20)
noise <- 0.05 * stats::sd(scores)
contrasts <- vapply(seq_len(count), function(k) scores + stats::rnorm(length(scores), sd = noise),
                    numeric(length(scores)))
dimnames(contrasts) <- list(names(scores), sprintf("contrast%02d", seq_len(count)))

load <- function() paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")
# The pid and peak resident memory of every worker: one short task per
# worker, each held long enough that no worker takes two.
workerPeaks <- function(w) {
  peaks <- future.apply::future_lapply(seq_len(w), function(i) {
    Sys.sleep(1)
    status <- readLines(sprintf("/proc/%d/status", Sys.getpid()))
    kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
    c(pid = Sys.getpid(), peakMB = kb / 1024)
  }, future.seed = FALSE)
  do.call(rbind, peaks)
}

cat(sprintf("%d contrasts of %d genes, %s permutations, future multisession\n", count,
            nrow(contrasts), format(nPerm, big.mark = ",")))
cat("load average before:", load(), "\n")
tables <- list()
rows <- list()
for (w in workers) {
  future::plan(future::multisession, workers = w)
  # Workers start, and load the package, before the clock starts.
  invisible(future.apply::future_lapply(seq_len(w), function(i) {
    loadNamespace("Korvanthelmic")
    Sys.getpid()
  }, future.seed = FALSE))
  set.seed(1)
  seconds <- system.time(
    tables[[as.character(w)]] <- suppressMessages(RadaVivuRIRE(contrasts, gmt, nPerm = nPerm))
  )[["elapsed"]]
  peaks <- workerPeaks(w)
  rows[[length(rows) + 1L]] <- data.frame(
    workers = w, seconds = seconds,
    peakMBPerWorker = sprintf("%.0f (%.0f-%.0f)", stats::median(peaks[, "peakMB"]),
                              min(peaks[, "peakMB"]), max(peaks[, "peakMB"])),
    distinctWorkers = length(unique(peaks[, "pid"])))
  future::plan(future::sequential)
}
timing <- do.call(rbind, rows)
timing$speedUp <- sprintf("%.2f", timing$seconds[1] / timing$seconds)
print(timing, row.names = FALSE)
cat("load average after:", load(), "\n")
same <- vapply(tables[-1], identical, NA, tables[[1]])
cat("tables identical to the one of", workers[1], "worker(s):",
    paste(names(same), same, sep = ": ", collapse = ", "), "\n")
cat(sprintf("%d rows, %d contrasts\n", nrow(tables[[1]]), count))
