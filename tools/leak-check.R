# Measures what many analysis calls leave behind: R's heap cells (gc()) and
# the resident size of the process, over 2,000 calls that mix successes and
# every kind of failure, then over 100 calls of each kind alone.
#   Rscript tools/leak-check.R                  # the build in the default library
#   Rscript tools/leak-check.R lib=/some/lib    # the build installed there
#   Rscript tools/leak-check.R calls=4000       # more mixed calls
# Runs itself again in a child under an address-space limit (ulimit -v), so
# that one kind of call can fail to allocate its score matrix. Linux only:
# the resident size comes from /proc/self/status.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  given <- sub(paste0("^", name, "="), "", grep(paste0("^", name, "="), args, value = TRUE))
  if (length(given)) given else default
}
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
capKb <- 2e6
if (Sys.getenv("LEAK_CHECK_CAPPED") == "") {
  command <- paste("ulimit -v", format(capKb, scientific = FALSE), "&& exec",
                   shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
                   shQuote(script), paste(shQuote(args), collapse = " "))
  # A fixed mmap threshold (set both ways: older and newer glibc) keeps
  # malloc from raising it after the first large block is freed, which
  # would leave up to 32 MB of later blocks resident once, leak or not.
  # Builds that report a time limit as an interrupt print R's error first:
  # those lines are left out of what the child writes to stderr.
  errors <- tempfile()
  status <- system2("bash", c("-c", shQuote(command)), stderr = errors,
                    env = c("LEAK_CHECK_CAPPED=1", "MALLOC_MMAP_THRESHOLD_=4194304",
                            "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304"))
  printed <- readLines(errors)
  timeLimit <- grepl("reached elapsed time limit", printed, fixed = TRUE)
  dropped <- timeLimit | c(timeLimit[-1], FALSE) | !nzchar(printed)
  if (any(timeLimit)) {
    cat(sprintf("(the build printed R's time-limit error %d times)\n", sum(timeLimit)))
  }
  writeLines(printed[!dropped], stderr())
  quit(save = "no", status = status)
}

lib <- option("lib", NULL)
count <- as.integer(option("calls", 2000L))
library(Korvanthelmic, lib.loc = lib)
cat("Korvanthelmic from", dirname(find.package("Korvanthelmic")), "\n")

# The inputs, the kinds of call and the measures, shared with the test suite.
source(file.path(dirname(script), "..", "tests", "testthat", "helper-leak-calls.R"))
inputs <- leakInputs()
# A matrix below the cap that cannot fit beside what R already holds.
shortfallRuns <- floor((capKb * 1024 - statusKb("VmSize") * 1024 / 2) / 8 / 1000)
kinds <- leakCallKinds(inputs, noMemoryRuns = shortfallRuns - 1)
entries <- nativeEntries

# Calls first .. last of the mixed sequence: every entry point with every
# kind in turn (14 kinds, 4 entry points), outcomes into `seen`.
seen <- character(count)
callMixed <- function(first, last) {
  for (i in first:last) {
    seen[i] <<- kinds[[(i - 1L) %% length(kinds) + 1L]](entries[(i - 1L) %% 4L + 1L])
  }
}
stops <- unique(c(seq(count %/% 4L, count, by = count %/% 4L), count))
# The whole sequence, with the growth since its start at every stop. It runs
# once unreported first: caches, first allocations, the allocator's own
# pools and the byte code of this script's functions (R compiles a function
# on its first calls) would otherwise count as growth.
runMixed <- function(report) {
  heapStart <- heapCells()
  rssStart <- statusKb("VmRSS")
  for (k in seq_along(stops)) {
    callMixed(c(1L, stops + 1L)[k], stops[k])
    line <- sprintf("  after %5d calls: heap cells %+7d, resident size %+7.0f kB\n", stops[k],
                    as.integer(heapCells() - heapStart), statusKb("VmRSS") - rssStart)
    if (report) cat(line)
  }
}
runMixed(report = FALSE)
cat(sprintf("\n%d mixed calls, after as many unreported:\n", count))
runMixed(report = TRUE)
byKind <- split(seen, factor(rep_len(names(kinds), count), names(kinds)))
print(data.frame(kind = names(byKind), calls = lengths(byKind),
                 outcomes = vapply(byKind, function(seen) {
                   counts <- table(seen)
                   paste(names(counts), counts, sep = " x", collapse = ", ")
                 }, "")), row.names = FALSE)

cat("\n100 calls of each kind (25 per entry point):\n")
kinds <- c(list("(no call)" = function(entry) "none"), kinds)
perKind <- do.call(rbind, lapply(names(kinds), function(kind) {
  heap <- heapCells()
  rss <- statusKb("VmRSS")
  seen <- vapply(seq_len(100), function(i) kinds[[kind]](entries[(i - 1L) %% 4L + 1L]), "")
  data.frame(kind = kind, outcome = paste(unique(seen), collapse = ","),
             heap_cells = as.integer(heapCells() - heap), rss_kb = statusKb("VmRSS") - rss)
}))
print(perKind, row.names = FALSE)
