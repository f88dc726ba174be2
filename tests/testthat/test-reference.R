# The native analyses against the literal R model in helper-reference.R:
# same table to the last bit, same warnings, same generator state afterwards.

callBoth <- function(case, seed, fdrCutoff = case$fdrCutoff) {
  args <- list(case$geneScore, case$file, case$minSize, case$maxSize,
               case$nPerm, fdrCutoff, case$weight, case$twoTailed)
  list(
    native = observeCall(seed, function() do.call(nativeGsea, args)),
    reference = observeCall(seed, function() do.call(referenceGsea, args))
  )
}

test_that("both analyses match the reference bit for bit on random inputs", {
  withr::local_preserve_seed()
  set.seed(20240611)
  caseSeeds <- sample.int(1e8, 900)
  for (caseSeed in caseSeeds) {
    set.seed(caseSeed)
    case <- randomCase()
    case$caseSeed <- caseSeed
    calls <- callBoth(case, seed = caseSeed + 1L)
    expectSameObservation(calls$native, calls$reference, case)
    unlink(case$file)
  }
})

test_that("the cut-off is applied to the rounded q-value in single precision", {
  # Cut-offs taken from the rounded q-values themselves: where the
  # single-precision cut-off lies just below the rounded q the set is out,
  # and where the unrounded q lies above a cut-off that the rounded q meets
  # the set is in.
  withr::local_preserve_seed()
  set.seed(77)
  fromBelow <- 0
  fromAbove <- 0
  for (twoTailed in c(FALSE, TRUE)) {
    for (caseNo in 1:2) {
      genes <- paste0("G", 1:40)
      geneScore <- setNames(sort(round(rnorm(40), 1), decreasing = TRUE), genes)
      lines <- vapply(1:20, function(s) {
        paste(c(paste0("S", s), "na", sample(genes, sample(3:12, 1))), collapse = "\t")
      }, "")
      file <- tempfile(fileext = ".gmt")
      writeLines(lines, file)
      case <- list(geneScore = geneScore, file = file, minSize = 1, maxSize = 100,
                   nPerm = 120, weight = 1, twoTailed = twoTailed)
      seed <- sample.int(1e8, 1)

      set.seed(seed)
      stats <- referenceStatistics(geneScore, file, 1, 100, 120, 1, twoTailed)
      seedAfter <- .Random.seed
      rounded <- signif(stats$q, 4)
      below <- is.finite(rounded) & asSingle(rounded) < rounded
      above <- is.finite(rounded) & asSingle(rounded) >= rounded &
        stats$q > asSingle(rounded)
      fromBelow <- fromBelow + sum(below)
      fromAbove <- fromAbove + sum(above)
      cutoffs <- unique(c(head(rounded[below], 3), head(rounded[above], 3)))

      for (cutoff in cutoffs) {
        case$fdrCutoff <- cutoff
        native <- observeCall(seed, function() {
          nativeGsea(geneScore, file, 1, 100, 120, cutoff, 1, twoTailed)
        })
        reference <- list(value = referenceTable(stats, cutoff, twoTailed),
                          warnings = character(), seed = seedAfter)
        expectSameObservation(native, reference, case)
      }
    }
  }
  # Both kinds of boundary did occur.
  expect_gt(fromBelow, 0)
  expect_gt(fromAbove, 0)
})

test_that("a call draws exactly nPerm times the number of genes", {
  withr::local_preserve_seed()
  oldKind <- RNGkind()
  withr::defer(RNGkind(oldKind[1], oldKind[2], oldKind[3]))
  cases <- data.frame(
    kind = c("Mersenne-Twister", "Mersenne-Twister", "Mersenne-Twister",
             "Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill"),
    genes = c(5, 1, 17, 9, 6, 4),
    nPerm = c(0, 3, 11, 7, 5, 2),
    minSize = c(1, 1, 1, 50, 1, 0),  # 50: no set is kept, still all draws
    twoTailed = c(FALSE, TRUE, FALSE, TRUE, TRUE, FALSE)
  )
  file <- tempfile(fileext = ".gmt")
  writeLines(c("S1\tna\tG1\tG2", "S2\tna\tG1"), file)
  for (i in seq_len(nrow(cases))) {
    RNGkind(cases$kind[i])
    geneScore <- setNames(rev(seq_len(cases$genes[i])) - 2.5,
                          paste0("G", seq_len(cases$genes[i])))
    set.seed(i)
    suppressWarnings(nativeGsea(geneScore, file, cases$minSize[i], 100,
                                cases$nPerm[i], 1, 1, cases$twoTailed[i]))
    afterCall <- .Random.seed
    set.seed(i)
    runif(cases$nPerm[i] * cases$genes[i])
    expect_identical(afterCall, .Random.seed, info = paste("row", i))
  }
})

test_that("a refused call leaves the generator untouched", {
  withr::local_preserve_seed()
  file <- tempfile(fileext = ".gmt")
  writeLines("S1\tna\tG1\tG2", file)
  geneScore <- c(G1 = 2, G2 = 1, G3 = 0)
  refused <- list(
    list(file = file, nPerm = -1),
    list(file = file, nPerm = NA),
    list(file = file, nPerm = .Machine$integer.max),
    list(file = tempfile(), nPerm = 5),   # no such file
    list(file = tempdir(), nPerm = 5)     # a directory
  )
  for (args in refused) {
    for (twoTailed in c(FALSE, TRUE)) {
      set.seed(3)
      before <- .Random.seed
      expect_error(nativeGsea(geneScore, args$file, 1, 10, args$nPerm, 1, 1, twoTailed))
      expect_identical(.Random.seed, before)
    }
  }
})

test_that("any weight other than 0 weighs the hits alike, in both analyses", {
  scores <- stats::setNames(c(5, 3.5, 2, 1, 0.5, -0.25, -1, -2, -4, -6),
                            sprintf("G%d", 1:10))
  file <- tempfile(fileext = ".gmt")
  writeLines(c("TOP\tna\tG1\tG3\tG4", "LOW\tna\tG8\tG9\tG10", "MIX\tna\tG2\tG9"), file)
  for (analysis in list(Korvanthelmic:::onetailedGSEA, Korvanthelmic:::twotailedGSEA)) {
    tableFor <- function(weight) {
      set.seed(11)
      analysis(scores, file, 1, 10, 50, 10, weight)
    }
    weighted <- tableFor(1)
    expect_true(any(weighted$NES != 0))
    for (weight in list(2, 1e-300, -1, NaN, NA_real_)) {
      expect_identical(tableFor(weight), weighted, label = format(weight))
    }
    expect_false(identical(tableFor(0)$NES, weighted$NES))
  }
})
