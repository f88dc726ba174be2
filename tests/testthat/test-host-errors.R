# Errors and interrupts that come from R rather than from the analysis, sizes
# that cannot be held, and many calls in a row: every call ends cleanly, the
# next one works, and nothing is left behind.

# Sorted scores for n genes and a file of `sets` random sets of `size` genes.
longRun <- function(n, sets, size) {
  scores <- sort(stats::setNames(stats::rnorm(n), sprintf("G%d", seq_len(n))),
                 decreasing = TRUE)
  file <- gmtFile(vapply(seq_len(sets), function(i) {
    paste(c(sprintf("S%d", i), "na", sample(names(scores), size)), collapse = "\t")
  }, ""))
  list(scores = scores, file = file)
}

test_that("a coercion warning made an error by warn = 2 ends the call cleanly", {
  # R raises these inside the argument conversion; the error must unwind the
  # native frames before it reaches R, and leave the scope closed.
  file <- gmtFile(c("UP\tna\tG1\tG2\tG3", "DOWN\tna\tG10\tG11\tG12"))
  complexScores <- stats::setNames(complex(real = toyScores(), imaginary = 1),
                                   names(toyScores()))
  cases <- list(
    list(args = analysisArgs(genesetFile = file, geneScore = complexScores),
         message = "imaginary parts discarded in coercion"),
    list(args = analysisArgs(genesetFile = file, weight = 1i),
         message = "imaginary parts discarded in coercion"),
    list(args = analysisArgs(genesetFile = file, minGenesetSize = -Inf),
         message = "NAs introduced by coercion to integer range"),
    list(args = analysisArgs(genesetFile = file, nPerm = 3e9),
         message = "NAs introduced by coercion to integer range")
  )
  for (case in cases) {
    for (entry in names(entryPoints)) {
      label <- paste(case$message, entry)
      set.seed(8)
      before <- randomState()
      err <- withr::with_options(list(warn = 2), catchError(callWith(entry, case$args)))
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), paste("(converted from warning)", case$message),
                       label = label)
      expect_identical(randomState(), before, label = label)
      set.seed(9)
      callWith(entry, analysisArgs(genesetFile = file, nPerm = 3))
      expect_identical(randomState(), stateAfterUniforms(9, 3 * 12), label = label)
    }
  }
})

test_that("an interrupt while a huge file is read ends the call", {
  # A sparse file: 100 GB to read, next to nothing on disk.
  huge <- tempfile(fileext = ".gmt")
  con <- file(huge, "wb")
  seek(con, 1e11, rw = "write")
  writeBin(as.raw(10), con)
  close(con)
  on.exit(unlink(huge), add = TRUE)
  skip_if_not(isTRUE(file.size(huge) == 1e11 + 1), "no sparse files here")
  for (entry in names(entryPoints)) {
    set.seed(3)
    before <- randomState()
    outcome <- underTimeLimit(0.2, callWith(entry, analysisArgs(genesetFile = huge)))
    expect_identical(outcome, "interrupted", label = entry)
    expect_identical(randomState(), before, label = entry)
    expect_identical(nrow(callWith(entry, analysisArgs(nPerm = 3))), 1L, label = entry)
  }
})

test_that("a user interrupt sent to a child R process ends the call, and the next call works", {
  skip_on_os("windows")
  pidFile <- tempfile()
  outFile <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Korvanthelmic)",
    "set.seed(1)",
    "scores <- sort(stats::setNames(rnorm(5000), sprintf('G%d', 1:5000)), decreasing = TRUE)",
    "file <- tempfile()",
    "writeLines(vapply(1:5, function(i) paste(c(sprintf('S%d', i), 'na',",
    "  sample(names(scores), 200)), collapse = '\\t'), ''), file)",
    "writeLines(as.character(Sys.getpid()), commandArgs(TRUE)[1])",
    "outcome <- tryCatch({",
    "  Korvanthelmic:::onetailedGSEA(scores, file, 1, 500, 1e6, 1, 1); 'finished'",
    "}, interrupt = function(i) 'interrupted')",
    "cat('call:', outcome, '\\n')",
    "result <- Korvanthelmic:::twotailedGSEA(scores, file, 1, 500, 20, 1e30, 1)",
    "cat('next call:', nrow(result), 'rows\\n')"
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script, pidFile),
          stdout = outFile, stderr = outFile, wait = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  waitFor <- function(ready, seconds) {
    deadline <- Sys.time() + seconds
    while (!ready() && Sys.time() < deadline) Sys.sleep(0.05)
    ready()
  }
  pidWritten <- function() {
    file.exists(pidFile) && length(suppressWarnings(readLines(pidFile))) == 1L
  }
  expect_true(waitFor(pidWritten, 60))
  pid <- as.integer(readLines(pidFile))
  Sys.sleep(0.5)  # well into the permutations
  expect_true(tools::pskill(pid, tools::SIGINT))
  finished <- function() any(grepl("^next call", readLines(outFile)))
  if (!waitFor(finished, 60)) tools::pskill(pid, tools::SIGKILL)
  output <- readLines(outFile)
  expect_true("call: interrupted " %in% output, label = paste(output, collapse = "\n"))
  expect_true("next call: 5 rows" %in% output, label = paste(output, collapse = "\n"))
})

test_that("a score matrix too large for memory is refused before the first draw", {
  # 1,000 sets x 2^31 runs would take 17 TB; the refusal must come before
  # anything is allocated or drawn, so the call returns at once.
  file <- gmtFile(sprintf("S%d\tna\tG1\tG2", 1:1000))
  for (entry in names(entryPoints)) {
    set.seed(6)
    before <- randomState()
    took <- system.time(err <- catchError(callWith(entry, analysisArgs(
      genesetFile = file, nPerm = .Machine$integer.max - 1L))))
    expect_identical(class(err), c("std::length_error", "C++Error", "error", "condition"),
                     label = entry)
    expect_match(conditionMessage(err),
                 "^the score matrix of 1000 gene sets x 2147483647 runs \\(nPerm \\+ 1\\) would need .* GB, more than the .* GB of memory of this machine; use fewer permutations or fewer gene sets$",
                 label = entry)
    expect_lt(took[["elapsed"]], 5)
    expect_identical(randomState(), before, label = entry)
  }
  # With no kept set the matrix is empty, whatever nPerm is: the size test
  # passes and the call runs (here until it is interrupted).
  set.seed(6)
  outcome <- underTimeLimit(0.2, suppressWarnings(Korvanthelmic:::onetailedGSEA(
    toyScores(), file, 5, 5, .Machine$integer.max - 1L, 1, 1)))
  expect_identical(outcome, "interrupted")
})

test_that("a thousand calls in a row, failing or not, do not grow the process", {
  statusFile <- "/proc/self/status"
  skip_if_not(file.exists(statusFile))
  residentKb <- function() {
    line <- grep("^VmRSS:", readLines(statusFile), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  heapCells <- function() {
    used <- gc(full = TRUE)[, 1]
    used[["Ncells"]] + used[["Vcells"]]
  }
  # Inputs large enough that a lost copy of any per-gene buffer would show:
  # 10,000 genes, so 40 kB or more per call, 40 MB after 1,000 calls.
  run <- longRun(10000, 40, 60)
  missing <- file.path(tempdir(), "absent.gmt")
  calls <- list(
    result = function(entry) callWith(entry, analysisArgs(
      geneScore = run$scores, genesetFile = run$file, nPerm = 2)),
    refusal = function(entry) catchError(callWith(entry, analysisArgs(
      geneScore = run$scores, genesetFile = run$file, fdrCutoff = "x"))),
    missingFile = function(entry) catchError(callWith(entry, analysisArgs(
      geneScore = run$scores, genesetFile = missing))),
    warningAsError = function(entry) withr::with_options(list(warn = 2), catchError(
      callWith(entry, analysisArgs(geneScore = run$scores, genesetFile = run$file,
                                   minGenesetSize = 1000)))),
    tooLarge = function(entry) catchError(callWith(entry, analysisArgs(
      geneScore = run$scores, genesetFile = run$file, nPerm = .Machine$integer.max - 1L))),
    interrupt = function(entry) underTimeLimit(0.005, callWith(entry, analysisArgs(
      geneScore = run$scores, genesetFile = run$file, nPerm = 2e4)))
  )
  # Every entry point in turn; an interrupt every 20th call, since R notices
  # a time limit only some 50 ms after it has passed.
  callMany <- function(count) {
    for (i in seq_len(count)) {
      kind <- if (i %% 20L == 0L) "interrupt" else names(calls)[i %% 5L + 1L]
      calls[[kind]](names(entryPoints)[i %% 4L + 1L])
    }
  }
  callMany(120)  # caches, first allocations, the allocator's own pools
  heapBefore <- heapCells()
  rssBefore <- residentKb()
  callMany(1000)
  heapAfter <- heapCells()
  rssAfter <- residentKb()
  # R's heap must come back to where it was but for a few cells of its own;
  # the process may keep some pages that R's heap or malloc grew into. Under
  # a sanitizer or valgrind (tools/sanitize.sh) the process's memory is the
  # tool's, which holds on to what is freed: they report leaks themselves.
  expect_lt(heapAfter - heapBefore, 2e4)
  if (!nzchar(Sys.getenv("SANITIZED_RUN"))) expect_lt(rssAfter - rssBefore, 20 * 1024)
})
