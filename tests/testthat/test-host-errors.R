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

# A call after a failed one draws and stores the state as any call does.
expectNextCallWorks <- function(entry) {
  expected <- stateAfterUniforms(5, 4 * 12)
  set.seed(5)
  result <- callWith(entry, analysisArgs(nPerm = 4))
  expect_s3_class(result, "data.frame")
  expect_identical(randomState(), expected, label = entry)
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
    list(args = analysisArgs(genesetFile = file, maxGenesetSize = 3e9),
         message = "NAs introduced by coercion to integer range"),
    list(args = analysisArgs(genesetFile = file, nPerm = 2+1i),
         message = "imaginary parts discarded in coercion")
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

test_that("a time limit while the file is read ends the call with R's error", {
  # About 40 MB of matches to parse, a few tenths of a second: the limit
  # passes during the read, since with no permutation to draw the read is
  # the only step that checks for it.
  file <- tempfile(fileext = ".gmt")
  line <- paste(c("S", "na", rep("G1", 5000)), collapse = "\t")
  writeLines(c("KEPT\tna\tG1\tG2", rep(line, 4000)), file)
  on.exit(unlink(file), add = TRUE)
  for (entry in names(entryPoints)) {
    set.seed(3)
    before <- randomState()
    outcome <- underTimeLimit(0.05, callWith(entry, analysisArgs(
      genesetFile = file, maxGenesetSize = 2, nPerm = 0)))
    expect_identical(outcome, "timed out", label = entry)
    expect_identical(randomState(), before, label = entry)
    expectNextCallWorks(entry)
  }
})

test_that("a time limit while a huge file is read ends the call", {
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
    expect_identical(outcome, "timed out", label = entry)
    expect_identical(randomState(), before, label = entry)
    expectNextCallWorks(entry)
  }
})

test_that("a time limit during the permutations is an error, not an interrupt", {
  run <- longRun(2000, 20, 100)
  args <- analysisArgs(geneScore = run$scores, genesetFile = run$file, nPerm = 1e6)
  for (entry in names(entryPoints)) {
    interrupted <- FALSE
    err <- withCallingHandlers(
      catchError({
        setTimeLimit(elapsed = 0.2, transient = TRUE)
        callWith(entry, args)
      }),
      interrupt = function(i) interrupted <<- TRUE)
    setTimeLimit()
    expect_s3_class(err, "simpleError")
    expect_identical(conditionMessage(err), gettext("reached elapsed time limit", domain = "R"),
                     label = entry)
    expect_false(interrupted, label = entry)
    expectNextCallWorks(entry)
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
  # anything is allocated or drawn, so the call returns at once. It names
  # the tightest of the bounds the system tells.
  file <- gmtFile(sprintf("S%d\tna\tG1\tG2", 1:1000))
  bounds <- c("of memory of this machine",
              "of memory available on this machine now \\(MemAvailable and free swap\\)",
              "of memory free on this machine now \\(RAM, buffers and swap\\)",
              "that this process's control group may hold \\(its memory limit\\)",
              "that this process may address \\(ulimit -v\\)",
              "of data that this process may hold \\(ulimit -d\\)")
  refusal <- paste0("^the score matrix of 1000 gene sets x 2147483647 runs \\(nPerm \\+ 1\\) ",
                    "would need 1.72e\\+04 GB, more than the [0-9.e+]+ GB (",
                    paste(bounds, collapse = "|"),
                    "); use fewer permutations or fewer gene sets$")
  for (entry in names(entryPoints)) {
    set.seed(6)
    before <- randomState()
    took <- system.time(err <- catchError(callWith(entry, analysisArgs(
      genesetFile = file, nPerm = .Machine$integer.max - 1L))))
    expect_identical(class(err), c("std::length_error", "C++Error", "error", "condition"),
                     label = entry)
    expect_match(conditionMessage(err), refusal, label = entry)
    expect_lt(took[["elapsed"]], 5)
    expect_identical(randomState(), before, label = entry)
  }
  # With no kept set the matrix is empty, whatever nPerm is: the size test
  # passes and the call runs (here until its time is up).
  set.seed(6)
  outcome <- underTimeLimit(0.2, suppressWarnings(Korvanthelmic:::onetailedGSEA(
    toyScores(), file, 5, 5, .Machine$integer.max - 1L, 1, 1)))
  expect_identical(outcome, "timed out")
})

test_that("under a memory cap, a matrix beyond it is refused and one that fails is named", {
  # A child R process under ulimit -v: 614 MB of address space, of which R
  # itself holds some. A matrix of 800 MB is beyond the cap and refused by
  # the size check; one of 600 MB passes the check and fails to allocate.
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("bash")))
  # AddressSanitizer reserves terabytes of address space for itself.
  skip_if(Sys.getenv("SANITIZED_RUN") == "asan")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(Korvanthelmic)",
    "scores <- stats::setNames(seq(12, 1), paste0('G', 1:12))",
    "file <- tempfile()",
    "writeLines(sprintf('S%d\\tna\\tG1\\tG2', 1:1000), file)",
    "for (nPerm in c(99999, 74999)) {",
    "  set.seed(1)",
    "  before <- .Random.seed",
    "  err <- tryCatch(Korvanthelmic:::onetailedGSEA(scores, file, 1, 5, nPerm, 1, 1),",
    "                  error = function(e) e)",
    "  cat(class(err)[1], conditionMessage(err), identical(.Random.seed, before), sep = '|')",
    "  cat('\\n')",
    "}",
    "cat('next call:', nrow(Korvanthelmic:::twotailedGSEA(scores, file, 1, 5, 3, 1e30, 1)), '\\n')"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  output <- system2("bash", c("-c", shQuote(paste("ulimit -v 600000 && exec", shQuote(rscript),
                                                  "--vanilla", shQuote(script)))),
                    stdout = TRUE, stderr = TRUE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expected <- c(
    paste0("std::length_error|the score matrix of 1000 gene sets x 100000 runs (nPerm + 1) ",
           "would need 0.8 GB, more than the 0.614 GB that this process may address ",
           "(ulimit -v); use fewer permutations or fewer gene sets|TRUE"),
    paste0("std::bad_alloc|not enough memory for the score matrix of 1000 gene sets x 75000 ",
           "runs (nPerm + 1): 600000000 bytes (0.6 GB)|TRUE"),
    "next call: 1000 "
  )
  expect_identical(output, expected)
})

test_that("a generator state that cannot be stored or loaded is R's error, with nothing held", {
  lockedMessage <- gettextf("cannot change value of locked binding for '%s'", ".Random.seed",
                            domain = "R")
  withr::defer(if (bindingIsLocked(".Random.seed", globalenv())) {
    unlockBinding(".Random.seed", globalenv())
  })
  # Sets enough for a table whose loss would show in R's heap.
  file <- gmtFile(c("UP\tna\tG1\tG2\tG3", sprintf("S%d\tna\tG%d\tG12", 1:300, 1:300 %% 11)))
  longScores <- longRun(2000, 1, 1)$scores
  for (entry in names(entryPoints)) {
    set.seed(2)
    lockBinding(".Random.seed", globalenv())
    # The store at the end fails: the call's error is R's. A call that fails
    # on its own keeps its own error, and a time limit stays R's.
    stored <- catchError(callWith(entry, analysisArgs(genesetFile = file)))
    expect_s3_class(stored, "simpleError")
    expect_identical(conditionMessage(stored), lockedMessage, label = entry)
    refused <- catchError(callWith(entry, analysisArgs(genesetFile = file, nPerm = -1)))
    expect_s3_class(refused, "std::invalid_argument")
    timed <- underTimeLimit(0.05, callWith(entry, analysisArgs(
      geneScore = longScores, genesetFile = file, nPerm = 1e6)))
    expect_identical(timed, "timed out", label = entry)
    # The result of a call whose store fails is released with it.
    heapBefore <- heapCells()
    for (i in 1:100) catchError(callWith(entry, analysisArgs(genesetFile = file, nPerm = 2)))
    expect_lt(heapCells() - heapBefore, 1e4)
    unlockBinding(".Random.seed", globalenv())
    expectNextCallWorks(entry)

    # A malformed state is refused when the scope opens: nothing is drawn,
    # and the scope is not left open for the next call.
    assign(".Random.seed", c(10403L, 1:3), envir = globalenv())
    malformed <- catchError(callWith(entry, analysisArgs(genesetFile = file)))
    expect_identical(conditionMessage(malformed),
                     gettext("'.Random.seed' has wrong length", domain = "R"), label = entry)
    expectNextCallWorks(entry)
  }
})

test_that("the no-set warning carries the innermost R function call, as errors do", {
  file <- gmtFile("S\tna\tG1\tG2\tG3")
  noSet <- analysisArgs(genesetFile = file, minGenesetSize = 5)
  refused <- analysisArgs(genesetFile = file, nPerm = -1)
  for (entry in names(entryPoints)) {
    warned <- tryCatch(callWith(entry, noSet), warning = identity)
    failed <- catchError(callWith(entry, refused))
    expect_identical(conditionMessage(warned), Korvanthelmic:::noSetWarning, label = entry)
    expect_false(is.null(conditionCall(warned)), label = entry)
    # The same function in the same place: the arguments may differ.
    expect_identical(conditionCall(warned)[[1]], conditionCall(failed)[[1]], label = entry)
    if (!grepl("Bare$", entry)) {
      wrapper <- if (isTwoTailed(entry)) "twotailedGSEA" else "onetailedGSEA"
      expect_identical(conditionCall(warned),
                       str2lang(sprintf("Korvanthelmic:::%s(...)", wrapper)), label = entry)
    }
    # As an error, it ends the call with the same call and the state kept.
    set.seed(4)
    before <- randomState()
    asError <- withr::with_options(list(warn = 2), catchError(callWith(entry, noSet)))
    expect_identical(conditionMessage(asError),
                     paste("(converted from warning)", Korvanthelmic:::noSetWarning),
                     label = entry)
    expect_identical(conditionCall(asError), conditionCall(warned), label = entry)
    expect_identical(randomState(), before, label = entry)
  }
})

test_that("a thousand calls in a row, failing or not, do not grow the process", {
  skip_if_not(file.exists("/proc/self/status"))
  # Every way a call can end but an interrupt, which would reach testthat.
  kinds <- leakCallKinds(leakInputs())
  kinds$interrupt <- NULL
  # Every entry point in turn; a time limit every 20th call, which takes
  # some milliseconds to pass.
  others <- setdiff(names(kinds), "timeLimit")
  callMany <- function(count) {
    for (i in seq_len(count)) {
      kind <- if (i %% 20L == 0L) "timeLimit" else others[i %% length(others) + 1L]
      kinds[[kind]](nativeEntries[i %% 4L + 1L])
    }
  }
  callMany(120)  # caches, first allocations, the allocator's own pools
  heapBefore <- heapCells()
  rssBefore <- statusKb("VmRSS")
  callMany(1000)
  heapAfter <- heapCells()
  rssAfter <- statusKb("VmRSS")
  # R's heap must come back to where it was but for a few cells of its own;
  # the process may keep some pages that R's heap or malloc grew into. Under
  # a sanitizer or valgrind (tools/sanitize.sh) the process's memory is the
  # tool's, which holds on to what is freed: they report leaks themselves.
  expect_lt(heapAfter - heapBefore, 2e4)
  if (!nzchar(Sys.getenv("SANITIZED_RUN"))) expect_lt(rssAfter - rssBefore, 20 * 1024)
})
