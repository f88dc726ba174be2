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
capKb <- 2e6
if (Sys.getenv("LEAK_CHECK_CAPPED") == "") {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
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

statusKb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
heapCells <- function() sum(gc(full = TRUE)[, 1])

# 10,000 genes and 40 sets of 60: a lost per-gene buffer would cost 40 kB
# or more a call.
set.seed(1)
genes <- 10000L
scores <- sort(stats::setNames(stats::rnorm(genes), sprintf("G%d", seq_len(genes))),
               decreasing = TRUE)
gmt <- tempfile(fileext = ".gmt")
writeLines(vapply(1:40, function(i) {
  paste(c(sprintf("S%d", i), "na", sample(names(scores), 60)), collapse = "\t")
}, ""), gmt)
# 1,000 sets, for the matrices that are too large or do not fit.
manySets <- tempfile(fileext = ".gmt")
writeLines(sprintf("S%d\tna\tG1\tG2", 1:1000), manySets)
# A matrix below the cap that cannot fit beside what R already holds.
shortfallRuns <- floor((capKb * 1024 - statusKb("VmSize") * 1024 / 2) / 8 / 1000)
missing <- file.path(tempdir(), "absent.gmt")

entries <- c("_Korvanthelmic_OnetailedGSEA", "_Korvanthelmic_TwotailedGSEA",
             "OnetailedGSEA", "TwotailedGSEA")
analyse <- function(entry, geneScore = scores, genesetFile = gmt, minGenesetSize = 1,
                    maxGenesetSize = 500, nPerm = 2, fdrCutoff = 1, weight = 1) {
  .Call(entry, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm, fdrCutoff,
        weight, PACKAGE = "Korvanthelmic")
}
# Each kind returns what ended the call: "table", "warning" (muffled), an
# error's first class, "interrupt" or "time limit". Under options(warn = 2)
# no handler may take the warning, or R would not make it an error.
outcome <- function(expr, warn = 0) {
  old <- options(warn = warn)
  on.exit(options(old))
  warned <- FALSE
  tryCatch({
    withCallingHandlers(expr, warning = function(w) {
      if (warn >= 2) return()
      warned <<- TRUE
      invokeRestart("muffleWarning")
    })
    if (warned) "warning" else "table"
  }, error = function(e) {
    if (identical(conditionMessage(e), gettext("reached elapsed time limit", domain = "R"))) {
      "time limit"
    } else {
      class(e)[1]
    }
  }, interrupt = function(i) "interrupt")
}
kinds <- list(
  table = function(entry) outcome(analyse(entry)),
  refusedCutoff = function(entry) outcome(analyse(entry, fdrCutoff = "x")),
  noNames = function(entry) outcome(analyse(entry, geneScore = unname(scores))),
  refusedCount = function(entry) outcome(analyse(entry, nPerm = NaN)),
  missingFile = function(entry) outcome(analyse(entry, genesetFile = missing)),
  noSetWarning = function(entry) outcome(analyse(entry, minGenesetSize = 1000)),
  warningAsError = function(entry) outcome(analyse(entry, minGenesetSize = 1000), warn = 2),
  coercionAsError = function(entry) outcome(analyse(entry, weight = 1i), warn = 2),
  tooLarge = function(entry) outcome(analyse(entry, genesetFile = manySets, nPerm = 2e9)),
  noMemory = function(entry) {
    outcome(analyse(entry, genesetFile = manySets, nPerm = shortfallRuns - 1))
  },
  timeLimit = function(entry) {
    on.exit(setTimeLimit())
    outcome({
      setTimeLimit(elapsed = 0.01, transient = TRUE)
      analyse(entry, nPerm = 1e5)
    })
  },
  interrupt = function(entry) {
    outcome({
      tools::pskill(Sys.getpid(), tools::SIGINT)
      analyse(entry, nPerm = 1e5)
    })
  },
  lockedSeed = function(entry) {
    lockBinding(".Random.seed", globalenv())
    on.exit(unlockBinding(".Random.seed", globalenv()))
    outcome(analyse(entry))
  },
  malformedSeed = function(entry) {
    assign(".Random.seed", c(10403L, 1:3), envir = globalenv())
    on.exit(set.seed(2))
    outcome(analyse(entry))
  }
)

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
