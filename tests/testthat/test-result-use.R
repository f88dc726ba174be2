# What users do with a result: save it, read it back, compose its plots, and
# the warnings about inputs that undermine it.

test_that("writeResult writes the whole table and its settings for read.delim", {
  set.seed(2)
  result <- suppressMessages(RadaVivuRIRE(smallScores(), smallSets(), nPerm = 50))
  # Names that a plain writer would mangle: a quote, a hash, a comma.
  result$GenesetName[1:3] <- c("say \"hi\"", "#1 set", "a,b")
  file <- tempfile(fileext = ".tsv")
  expect_identical(writeResult(result, file), file)
  back <- utils::read.delim(file)
  flat <- as.data.frame(result)
  expect_identical(names(back), names(result))
  expect_identical(back$GenesetName, result$GenesetName)
  expect_equal(back$NES, result$NES, tolerance = 1e-14)
  expect_identical(back$FDR.Q.value, result$FDR.Q.value)
  expect_identical(back$LeadingEdge, flat$LeadingEdge)
  expect_identical(strsplit(back$LeadingEdge[4], ";", fixed = TRUE)[[1L]],
                   result$LeadingEdge[[4]])
  settings <- utils::read.delim(sub("\\.tsv$", ".settings.tsv", file))
  expect_identical(settings$value[match(c("nPerm", "twoTailed", "tested"), settings$setting)],
                   c("50", "TRUE", as.character(nrow(result))))
  # No partial file is left beside them.
  expect_setequal(list.files(dirname(file), basename(sub("\\.tsv$", "", file))),
                  basename(c(file, sub("\\.tsv$", ".settings.tsv", file))))
  # A gene name holding the separator is refused before anything is written.
  odd <- result
  odd$LeadingEdge[[1]] <- c("A;B", "C")
  other <- tempfile(fileext = ".tsv")
  expect_error(writeResult(odd, other), "'A;B' hold a semicolon", fixed = TRUE)
  expect_false(file.exists(other))
  expect_error(writeResult(result, file.path(tempfile(), "x.tsv")), "does not exist")
})

test_that("integer gene IDs in a data frame are names, and swapped columns are named", {
  scores <- toyScores()
  ids <- data.frame(id = seq_along(scores) + 1000L, score = unname(scores))
  sets <- list(S = as.character(1001:1004), T = as.character(1009:1012))
  set.seed(3)
  byId <- RadaVivuRIRE(ids, sets, minGenesetSize = 2, nPerm = 10)
  named <- stats::setNames(unname(scores), as.character(seq_along(scores) + 1000L))
  set.seed(3)
  expect_identical(byId, RadaVivuRIRE(named, sets, minGenesetSize = 2, nPerm = 10))
  expect_error(RadaVivuRIRE(ids[, 2:1], sets), "are swapped", fixed = TRUE)
})

test_that("scores of one sign, heavy ties and nPerm = 0 are warned about", {
  sets <- list(S = paste0("G", 1:4), T = paste0("G", 6:9))
  cases <- list(
    list(scores = abs(toyScores()), args = list(), warning = "all scores in `geneScore` are 0 or more"),
    list(scores = round(toyScores()), args = list(), warning = "share their score with another gene"),
    list(scores = toyScores(), args = list(nPerm = 0), warning = "no p- or q-value can be computed")
  )
  for (case in cases) {
    args <- utils::modifyList(list(case$scores, sets, minGenesetSize = 2, nPerm = 5), case$args)
    run <- collectWarnings(suppressMessages(do.call(RadaVivuRIRE, args)))
    expect_true(any(grepl(case$warning, run$warnings, fixed = TRUE)), label = case$warning)
  }
  # One-tailed, scores of one sign are as meant.
  run <- collectWarnings(RadaVivuRIRE(abs(toyScores()), sets, minGenesetSize = 2, nPerm = 5,
                                      twoTailed = FALSE))
  expect_false(any(grepl("0 or more", run$warnings, fixed = TRUE)))
})

test_that("errors of the analysis name the user's call", {
  # 100 sets' scores of 2e9 permutations would take 1.6 TB.
  sets <- rep(list(c("G1", "G2")), 100L)
  names(sets) <- paste0("S", 1:100)
  call <- quote(RadaVivuRIRE(toyScores(), sets, minGenesetSize = 1, nPerm = 2e9))
  error <- catchError(eval(call))
  expect_match(conditionMessage(error), "would need")
  expect_identical(conditionCall(error), call)
})

test_that("both plots draw inside the current figure and leave par() alone", {
  skip_if_not(capabilities("png"))
  set.seed(2)
  result <- suppressMessages(RadaVivuRIRE(smallScores(), smallSets(), nPerm = 50))
  for (size in c(480, 900)) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = size, height = size * 0.6)
    graphics::par(mfrow = c(1, 2))
    before <- graphics::par(no.readonly = TRUE)
    plotRunningSum(smallScores(), smallSets(), result[1, ])
    after <- graphics::par(no.readonly = TRUE)
    # Only the figure in use moved on, as after any plot.
    moved <- c("mfg", "fig", "plt", "usr", "page", "xaxp", "yaxp", "fin", "pin", "mai", "mar")
    expect_identical(after[setdiff(names(before), moved)], before[setdiff(names(before), moved)])
    expect_identical(after$mfg[1:2], c(1L, 1L))
    plotEnrichmentTable(result, smallScores(), smallSets(), top = 3)
    expect_identical(graphics::par("mfg")[1:2], c(1L, 2L))
    grDevices::dev.off()
    expect_gt(file.size(file), 0)
  }
})
