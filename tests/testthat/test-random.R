# The permutations draw from R's generator inside a scope that loads the
# state before and stores it after every call, failing calls included.

threeSets <- function() {
  gmtFile(c("UP\tna\tG1\tG2\tG4", "DOWN\tna\tG9\tG11\tG12", "MID\tna\tG5\tG7"))
}

test_that("the same seed gives the same table and leaves the same state", {
  file <- threeSets()
  for (entry in names(entryPoints)) {
    args <- analysisArgs(genesetFile = file, nPerm = 30, fdrCutoff = 1e30)
    set.seed(42)
    first <- callWith(entry, args)
    firstState <- randomState()
    set.seed(42)
    second <- callWith(entry, args)
    expect_gt(nrow(first), 0L)
    expect_identical(second, first, label = entry)
    expect_identical(randomState(), firstState, label = entry)
  }
})

drawCases <- list(
  list(what = "kept sets", n = 12L, nPerm = 7, lines = c("A\tna\tG1\tG2", "B\tna\tG3")),
  list(what = "no kept set", n = 12L, nPerm = 5, lines = "A\tna\tX1"),
  list(what = "no permutation", n = 12L, nPerm = 0, lines = c("A\tna\tG1\tG2")),
  list(what = "one gene", n = 1L, nPerm = 4, lines = "A\tna\tG1"),
  list(what = "no gene", n = 0L, nPerm = 4, lines = "A\tna\tG1")
)

test_that("every entry point draws exactly nPerm x n uniforms and stores the state", {
  saved <- RNGkind()
  on.exit(RNGkind(saved[1], saved[2], saved[3]), add = TRUE)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    RNGkind(kind)
    for (case in drawCases) {
      scores <- stats::setNames(seq_len(case$n) * -1.5 + 4, sprintf("G%d", seq_len(case$n)))
      args <- analysisArgs(geneScore = scores, genesetFile = gmtFile(case$lines),
                           minGenesetSize = 1, nPerm = case$nPerm)
      expected <- stateAfterUniforms(17, case$nPerm * case$n)
      for (entry in names(entryPoints)) {
        set.seed(17)
        suppressWarnings(callWith(entry, args))
        expect_identical(randomState(), expected, label = paste(kind, case$what, entry))
      }
    }
  }
})

# What a call from the given generator state shows: its table and the state
# it leaves.
observeFrom <- function(state, f) {
  assign(".Random.seed", state, envir = globalenv())
  value <- f()
  list(value = value, state = randomState())
}

# Every entry point from `state` gives the table and the state of the R model,
# which draws with runif. 12 genes x 60 permutations cross a block of the
# Mersenne-Twister and a stretch of the L'Ecuyer-CMRG stream (384 draws).
expectModelFrom <- function(state, label, nPerm = 60) {
  args <- analysisArgs(genesetFile = threeSets(), nPerm = nPerm, fdrCutoff = 1e30)
  for (entry in names(entryPoints)) {
    model <- observeFrom(state, function() {
      do.call(referenceGsea, c(unname(args), isTwoTailed(entry)))
    })
    native <- observeFrom(state, function() callWith(entry, args))
    expect_gt(nrow(model$value), 0L)
    expect_identical(native, model, label = paste(label, entry))
  }
}

test_that("the permutations are those of R's uniforms under every generator kind", {
  saved <- RNGkind()
  on.exit(RNGkind(saved[1], saved[2], saved[3]), add = TRUE)
  kinds <- data.frame(
    kind = c("Wichmann-Hill", "Marsaglia-Multicarry", "Super-Duper", "Mersenne-Twister",
             "Knuth-TAOCP", "Knuth-TAOCP-2002", "L'Ecuyer-CMRG", "Mersenne-Twister",
             "Mersenne-Twister", "Wichmann-Hill", "L'Ecuyer-CMRG", "L'Ecuyer-CMRG"),
    normal = c(rep("Inversion", 7), "Box-Muller", "Ahrens-Dieter", "Kinderman-Ramage",
               "Box-Muller", "Ahrens-Dieter"),
    sample = c(rep("Rejection", 7), "Rounding", "Rejection", "Rounding", "Rounding",
               "Rejection")
  )
  for (i in seq_len(nrow(kinds))) {
    suppressWarnings(RNGkind(kinds$kind[i], kinds$normal[i], kinds$sample[i]))
    set.seed(5)
    expectModelFrom(randomState(), paste(kinds[i, ], collapse = "/"))
  }
})

test_that("a Mersenne-Twister state is continued from any position of its block", {
  # 0 and 624: the block is used up (R reads 0 so); 625: never seeded.
  set.seed(9)
  state <- randomState()
  for (position in c(0L, 1L, 311L, 623L, 624L, 625L, 700L)) {
    state[2] <- position
    expectModelFrom(state, paste("position", position))
  }
})

test_that("L'Ecuyer-CMRG is continued from any seeds R keeps, across its buffers", {
  saved <- RNGkind()
  on.exit(RNGkind(saved[1], saved[2], saved[3]), add = TRUE)
  RNGkind("L'Ecuyer-CMRG")
  # R keeps the first three seeds below m1 = 2^32 - 209, the last three
  # below m2 = 2^32 - 22853, neither three all zero; as integers, those at
  # 2^31 and above are negative. 4070746079 with 220532 makes the second
  # recurrence's first value 500,000 x m2 exactly.
  asInteger <- function(x) as.integer(ifelse(x >= 2^31, x - 2^32, x))
  m1 <- 4294967087
  m2 <- 4294944443
  seeds <- list(
    ones = c(0, 0, 1, 0, 0, 1),
    highest = c(m1 - 1, m1 - 1, m1 - 1, m2 - 1, m2 - 1, m2 - 1),
    mixed = c(m1 - 1, 0, 2^31 + 1, 1, m2 - 1, 2^31 - 1),
    multiple = c(0, 5, 3, 220532, 5, 4070746079)
  )
  for (name in names(seeds)) {
    expectModelFrom(c(10407L, asInteger(seeds[[name]])), name)
  }
  # 12 genes x 600 permutations cross the buffer of 6,144 draws.
  set.seed(2)
  expectModelFrom(randomState(), "across buffers", nPerm = 600)
})

test_that("consecutive calls continue one random stream", {
  args <- analysisArgs(genesetFile = threeSets(), nPerm = 9, fdrCutoff = 1e30)
  for (entry in names(entryPoints)) {
    set.seed(8)
    callWith(entry, args)
    second <- callWith(entry, args)
    # The second call starts where 9 x 12 uniforms leave the generator.
    set.seed(8)
    stats::runif(9 * 12)
    fresh <- callWith(entry, args)
    expect_gt(nrow(second), 0L)
    expect_identical(second, fresh, label = entry)
  }
})

test_that("permutation k uses the k-th block of n draws, whatever nPerm is", {
  # One set, one-tailed: NES = observed / mean of the null scores, so
  # 1 / NES is linear in the null scores.
  file <- gmtFile("S\tna\tG2\tG3\tG7")
  inverseNes <- function(nPerm, skip) {
    set.seed(23)
    stats::runif(skip)
    result <- Korvanthelmic:::onetailedGSEA(toyScores(), file, 1, 100, nPerm, 1e30, 1)
    stopifnot(nrow(result) == 1L)
    1 / result$NES
  }
  permutation1 <- inverseNes(1, 0)
  permutation2 <- inverseNes(1, 12)
  both <- inverseNes(2, 0)
  expect_false(isTRUE(all.equal(permutation1, permutation2)))
  expect_equal(both, (permutation1 + permutation2) / 2, tolerance = 1e-12)
})

test_that("a refused or failing call draws nothing and leaves the scope closed", {
  file <- threeSets()
  failures <- list(
    badNPerm = function(entry) callWith(entry, analysisArgs(genesetFile = file, nPerm = -1)),
    badCutoff = function(entry) callWith(entry, analysisArgs(genesetFile = file,
                                                             fdrCutoff = "x")),
    missingFile = function(entry) callWith(entry, analysisArgs(
      genesetFile = file.path(tempdir(), "absent.gmt"), nPerm = 10)),
    warningAsError = function(entry) withr::with_options(list(warn = 2), callWith(
      entry, analysisArgs(genesetFile = file, minGenesetSize = 50, nPerm = 10)))
  )
  for (how in names(failures)) {
    for (entry in names(entryPoints)) {
      label <- paste(how, entry)
      set.seed(31)
      before <- randomState()
      err <- catchError(failures[[how]](entry))
      expect_s3_class(err, "error")
      expect_identical(randomState(), before, label = label)
      if (how == "warningAsError") {
        expect_match(conditionMessage(err), Korvanthelmic:::noSetWarning, fixed = TRUE,
                     label = label)
      }
      # Only a scope that was closed again loads the new seed and stores
      # the advanced state.
      set.seed(32)
      again <- callWith(entry, analysisArgs(genesetFile = file, nPerm = 3, fdrCutoff = 1e30))
      expect_identical(randomState(), stateAfterUniforms(32, 3 * 12), label = label)
      set.seed(32)
      expect_identical(callWith(entry, analysisArgs(genesetFile = file, nPerm = 3,
                                                    fdrCutoff = 1e30)),
                       again, label = label)
    }
  }
})

test_that("a call without a saved generator state leaves one behind", {
  saved <- randomState()
  savedKind <- RNGkind()
  on.exit({
    RNGkind(savedKind[1], savedKind[2], savedKind[3])
    assign(".Random.seed", saved, envir = globalenv())
  }, add = TRUE)
  # R seeds itself from the clock when .Random.seed is missing; the call
  # draws from there and stores where it got to.
  kinds <- list(list(kind = "Mersenne-Twister", length = 626L, code = 10403L),
                list(kind = "L'Ecuyer-CMRG", length = 7L, code = 10407L))
  for (kind in kinds) {
    RNGkind(kind$kind)
    left <- lapply(names(entryPoints), function(entry) {
      rm(".Random.seed", envir = globalenv())
      callWith(entry, analysisArgs(genesetFile = threeSets(), nPerm = 60))
      expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      state <- randomState()
      expect_identical(c(length(state), state[1]), c(kind$length, kind$code),
                       label = paste(kind$kind, entry))
      state
    })
    expect_identical(anyDuplicated(left), 0L, label = kind$kind)
  }
})

test_that("a call that ends early stores the state after the permutations drawn", {
  saved <- RNGkind()
  on.exit(RNGkind(saved[1], saved[2], saved[3]), add = TRUE)
  # The time limit is checked where a user interrupt would be; without a
  # check per permutation this run would take minutes.
  scores <- stats::setNames(rnorm(2000), sprintf("G%d", 1:2000))
  scores <- sort(scores, decreasing = TRUE)
  file <- gmtFile(vapply(1:50, function(i) {
    paste(c(sprintf("S%d", i), "na", sample(names(scores), 100)), collapse = "\t")
  }, ""))
  # R evaluates the table's as.data.frame in the global environment: a
  # warning there, made an error, ends the call after every permutation.
  lateError <- function(call) {
    assign("as.data.frame", envir = globalenv(), function(x, ...) {
      warning("late")
      base::as.data.frame(x, ...)
    })
    on.exit(rm("as.data.frame", envir = globalenv()))
    err <- withr::with_options(list(warn = 2), catchError(call))
    if (inherits(err, "error")) "error" else "no error"
  }
  ends <- list(
    timeLimit = list(nPerm = 1e6, end = function(call) underTimeLimit(0.3, call),
                     outcome = "timed out"),
    lateError = list(nPerm = 30, end = lateError, outcome = "error")
  )
  kinds <- list(c("Mersenne-Twister", "Inversion", "Rejection"),
                c("Mersenne-Twister", "Box-Muller", "Rounding"),
                c("L'Ecuyer-CMRG", "Inversion", "Rejection"),
                c("L'Ecuyer-CMRG", "Box-Muller", "Rounding"),
                c("Wichmann-Hill", "Inversion", "Rejection"))
  for (kind in kinds) {
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    for (how in names(ends)) {
      end <- ends[[how]]
      args <- analysisArgs(geneScore = scores, genesetFile = file, nPerm = end$nPerm)
      for (entry in c("oneWrapper", "twoBare")) {
        label <- paste(kind[1], kind[3], how, entry)
        set.seed(12)
        expect_identical(end$end(callWith(entry, args)), end$outcome, label = label)
        # The state stored is that of the whole permutations drawn so far,
        # of 2000 uniforms each, and at least one was drawn.
        stopped <- randomState()
        set.seed(12)
        drawn <- 0
        while (!identical(randomState(), stopped) && drawn < end$nPerm) {
          stats::runif(2000)
          drawn <- drawn + 1
        }
        expect_identical(randomState(), stopped, label = label)
        expect_gt(drawn, 0)
        if (how == "lateError") expect_identical(drawn, end$nPerm, label = label)
        expected <- stateAfterUniforms(5, 4 * 12)
        set.seed(5)
        callWith(entry, analysisArgs(nPerm = 4))
        expect_identical(randomState(), expected, label = label)
      }
    }
  }
})
