# What the leak checks repeat: native calls of every way a call can end, and
# the two measures of what calls leave behind. Used by the test of a
# thousand calls in test-host-errors.R and by tools/leak-check.R, which
# sources this file and adds a call that runs out of memory under its
# address-space limit.

statusKb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
heapCells <- function() sum(gc(full = TRUE)[, 1])

nativeEntries <- c("_Korvanthelmic_OnetailedGSEA", "_Korvanthelmic_TwotailedGSEA",
                   "OnetailedGSEA", "TwotailedGSEA")

# 10,000 genes and 40 sets of 60: a lost per-gene buffer would cost 40 kB
# or more a call. 1,000 sets of two, for score matrices too large to make.
leakInputs <- function() {
  genes <- 10000L
  withr::with_seed(1, {
    scores <- sort(stats::setNames(stats::rnorm(genes), sprintf("G%d", seq_len(genes))),
                   decreasing = TRUE)
    sets <- vapply(1:40, function(i) {
      paste(c(sprintf("S%d", i), "na", sample(names(scores), 60)), collapse = "\t")
    }, "")
  })
  gmt <- tempfile(fileext = ".gmt")
  writeLines(sets, gmt)
  manySets <- tempfile(fileext = ".gmt")
  writeLines(sprintf("S%d\tna\tG1\tG2", 1:1000), manySets)
  list(scores = scores, gmt = gmt, manySets = manySets,
       missing = file.path(tempdir(), "absent.gmt"))
}

# What ended the call: "table", "warning" (muffled), an error's first class,
# "interrupt" or "time limit". Under options(warn = 2) no handler may take
# the warning, or R would not make it an error.
callOutcome <- function(expr, warn = 0) {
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

# One function per kind of call, each taking an entry point's name. The
# long calls that a time limit or an interrupt ends keep their score matrix
# under 8 MB: a freed block larger than glibc's threshold for mapping raises
# that threshold, and later blocks would then stay resident, leak or not.
# `noMemoryRuns` permutations of the 1,000 sets must not fit beside what the
# process holds; without it there is no such kind.
leakCallKinds <- function(inputs, noMemoryRuns = NULL) {
  analyse <- function(entry, geneScore = inputs$scores, genesetFile = inputs$gmt,
                      minGenesetSize = 1, maxGenesetSize = 500, nPerm = 2, fdrCutoff = 1,
                      weight = 1) {
    .Call(entry, geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm, fdrCutoff,
          weight, PACKAGE = "Korvanthelmic")
  }
  kinds <- list(
    table = function(entry) callOutcome(analyse(entry)),
    refusedCutoff = function(entry) callOutcome(analyse(entry, fdrCutoff = "x")),
    noNames = function(entry) callOutcome(analyse(entry, geneScore = unname(inputs$scores))),
    refusedCount = function(entry) callOutcome(analyse(entry, nPerm = NaN)),
    missingFile = function(entry) callOutcome(analyse(entry, genesetFile = inputs$missing)),
    noSetWarning = function(entry) callOutcome(analyse(entry, minGenesetSize = 1000)),
    warningAsError = function(entry) {
      callOutcome(analyse(entry, minGenesetSize = 1000), warn = 2)
    },
    coercionAsError = function(entry) callOutcome(analyse(entry, weight = 1i), warn = 2),
    tooLarge = function(entry) {
      callOutcome(analyse(entry, genesetFile = inputs$manySets, nPerm = 2e9))
    },
    noMemory = function(entry) {
      callOutcome(analyse(entry, genesetFile = inputs$manySets, nPerm = noMemoryRuns))
    },
    timeLimit = function(entry) {
      on.exit(setTimeLimit())
      callOutcome({
        setTimeLimit(elapsed = 0.01, transient = TRUE)
        analyse(entry, nPerm = 2e4)
      })
    },
    interrupt = function(entry) {
      callOutcome({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        analyse(entry, nPerm = 2e4)
      })
    },
    lockedSeed = function(entry) {
      lockBinding(".Random.seed", globalenv())
      on.exit(unlockBinding(".Random.seed", globalenv()))
      callOutcome(analyse(entry))
    },
    malformedSeed = function(entry) {
      assign(".Random.seed", c(10403L, 1:3), envir = globalenv())
      on.exit(set.seed(2))
      callOutcome(analyse(entry))
    }
  )
  if (is.null(noMemoryRuns)) kinds$noMemory <- NULL
  kinds
}
