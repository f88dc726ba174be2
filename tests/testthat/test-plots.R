# The table plot and the labels both plots share: which sets are drawn and
# in what order, the barcodes' ranks, p- and q-values of 0 shown as bounds,
# where the scores cross 0, and the refusals.

# A result of the analysis as RadaVivuRIRE() returns it, settings attached.
asResult <- function(table, nPerm = 1000L, weight = TRUE,
                     twoTailed = "Direction" %in% names(table)) {
  structure(table, class = c("KorvanthelmicResult", "data.frame"), twoTailed = twoTailed,
            weight = weight, nPerm = as.integer(nPerm), minGenesetSize = 1L,
            maxGenesetSize = 500L, fdrCutoff = 0.25)
}

# Six sets of toyScores() genes, with made-up statistics.
toyResult <- function(twoTailed = TRUE) {
  nes <- c(1.2, -2, 2.5, -1.1, 0.8, -1.5)
  table <- data.frame(GenesetName = LETTERS[1:6], Size = 2L, NES = nes,
                      Nominal.P.value = c(0.01, 0, 0, 0.2, 0.3, 0.04),
                      FDR.Q.value = c(0.02, 0.01, 0, 0.22, 0.24, 0.05),
                      Direction = ifelse(nes >= 0, "UP", "DOWN"), ES = NA_real_)
  table$LeadingEdge <- rep(list("G1"), 6L)
  table$padj <- stats::p.adjust(table$Nominal.P.value, "BH")
  if (!twoTailed) {
    table$Direction <- NULL
    table$NES <- abs(nes)
  }
  asResult(table)
}
toySets <- list(A = c("G2", "G4"), B = c("G12", "G10"), C = c("G1", "G3"),
                D = c("G9", "G11"), E = c("G5", "G6"), F = c("G8", "G7"))

test_that("plotEnrichmentTable draws the strongest sets of each sign in decreasing NES", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(twoTailed = TRUE, top = 1, sets = c("C", "B")),
    list(twoTailed = TRUE, top = 2, sets = c("C", "A", "F", "B")),
    list(twoTailed = TRUE, top = 10, sets = c("C", "A", "E", "D", "F", "B")),
    list(twoTailed = FALSE, top = 3, sets = c("C", "B", "F"))
  )
  for (case in cases) {
    result <- toyResult(case$twoTailed)
    drawn <- withVisible(plotEnrichmentTable(result, toyScores(), toySets, top = case$top))
    label <- paste("twoTailed", case$twoTailed, "top", case$top)
    expect_false(drawn$visible, label = label)
    shown <- drawn$value
    expect_identical(shown$GenesetName, case$sets, label = label)
    expect_identical(as.list(shown)[names(result)],
                     as.list(result[match(case$sets, result$GenesetName), ])[names(result)],
                     label = label)
    expect_identical(shown$Ranks, lapply(toySets[case$sets], function(genes) {
      sort(match(genes, names(toyScores())))
    }), ignore_attr = TRUE, label = label)
  }
})

test_that("plotEnrichmentTable takes the sets from a file or a list, legibly as PNG", {
  skip_if_not(capabilities("png"))
  scores <- readRankedGenes(system.file("extdata", "example.rnk", package = "Korvanthelmic"))
  gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
  set.seed(1)
  result <- asResult(RadaVivuRIRE(scores, gmt, nPerm = 50, twoTailed = TRUE), nPerm = 50)
  image <- tempfile(fileext = ".png")
  grDevices::png(image, width = 900, height = 600)
  fromFile <- plotEnrichmentTable(result, rev(scores), gmt, top = 4)
  grDevices::dev.off()
  expect_gt(file.size(image), 5000)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  sets <- lapply(fileFields(gmt), `[`, -1L)
  fromList <- plotEnrichmentTable(result, scores, sets, top = 4)
  expect_identical(fromList, fromFile)
  expect_true(all(c("TOP_PLANTED_2", "BOTTOM_PLANTED_2") %in% fromFile$GenesetName))
  expect_false(is.unsorted(rev(fromFile$NES)))
})

test_that("plotEnrichmentTable draws a result without rows as an empty answer", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  shown <- withVisible(plotEnrichmentTable(toyResult()[0, ], toyScores(), toySets))
  expect_false(shown$visible)
  expect_identical(nrow(shown$value), 0L)
  expect_identical(shown$value$Ranks, list())
})

test_that("plotEnrichmentTable refuses what it cannot draw", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  result <- toyResult()
  cases <- list(
    list(args = list(as.data.frame(result), toyScores(), toySets),
         error = "`result` must be the result of RadaVivuRIRE()"),
    list(args = list(result, toyScores(), toySets, top = 0), error = "`top` must be a whole"),
    list(args = list(result, toyScores(), toySets, top = 2.5), error = "`top` must be a whole"),
    list(args = list(result, toyScores(), toySets, top = NA), error = "`top` must be a whole"),
    list(args = list(result, toyScores(), toySets, main = 1), error = "`main` must be"),
    list(args = list(result, unname(toyScores()), toySets), error = "`geneScore` must be named"),
    list(args = list(result, toyScores(), toySets[-1]),
         error = "no gene set named 'A' in `genesets`"),
    list(args = list(result, toyScores(), utils::modifyList(toySets, list(C = "X"))),
         error = "no gene of 'C' is among the names of `geneScore`")
  )
  for (case in cases) {
    expect_error(do.call(plotEnrichmentTable, case$args), case$error, fixed = TRUE)
  }
  # A figure too narrow for names, barcodes and numbers side by side.
  graphics::par(mfrow = c(1, 6), mar = rep(0, 4))
  expect_error(plotEnrichmentTable(result, toyScores(), toySets),
               "the figure region is too small for this plot; enlarge the device", fixed = TRUE)
})

test_that("p- and q-values of 0 are shown as what they are, the others to two digits", {
  label <- Korvanthelmic:::significanceLabel
  expect_identical(label(c(0, 0.01234, 1.234, NA, 0.5), "<0.001"),
                   c("<0.001", "0.012", "1.2", "NA", "0.5"))
  expect_identical(label(c(0, 0.25)), c("0", "0.25"))
  # Only a one-tailed p-value of 0 has a true bound, 1/nPerm.
  bound <- Korvanthelmic:::pBound
  expect_identical(bound(list(twoTailed = FALSE, nPerm = 200L)), "<0.005")
  expect_null(bound(list(twoTailed = TRUE, nPerm = 200L)))
  expect_null(bound(list(twoTailed = FALSE, nPerm = 0L)))

  walk <- list(enrichmentScore = 0.5, peak = 3L, field = c("G1", "G3"), leading = c(TRUE, TRUE))
  for (twoTailed in c(TRUE, FALSE)) {
    row <- toyResult(twoTailed)[toyResult(twoTailed)$GenesetName == "C", ]
    expect_match(Korvanthelmic:::enrichmentLabel(walk, row),
                 paste0("NES 2.500, p ", if (twoTailed) "0" else "<0.001",
                        ", FDR q 0, ES 0.500 at rank 3"), fixed = TRUE)
  }
})

test_that("the scores cross 0 between the last positive and the first negative score", {
  cases <- list(
    list(scores = c(3, 1, -1), crossing = 2.5),
    list(scores = c(3, 0, 0, -1), crossing = 2.5),
    list(scores = c(3, 0, -1, -2), crossing = 2),
    list(scores = c(2, 1, 0), crossing = NA_real_),
    list(scores = c(-1, -2), crossing = NA_real_)
  )
  for (case in cases) {
    expect_identical(Korvanthelmic:::zeroCrossing(case$scores), case$crossing,
                     label = paste(case$scores, collapse = " "))
  }
})

test_that("a set name with a byte invalid in a UTF-8 session is drawn, the byte escaped", {
  skip_if_not(capabilities("png"))
  skip_if_not(l10n_info()[["UTF-8"]])
  name <- rawToChar(c(charToRaw("CAF"), as.raw(0xe9)))
  expect_identical(Korvanthelmic:::drawableText(c(name, "ok")), c("CAF<e9>", "ok"))
  result <- toyResult()
  result$GenesetName[3] <- name
  sets <- toySets
  names(sets)[3] <- name
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  expect_identical(plotEnrichmentTable(result, toyScores(), sets, top = 1)$GenesetName[1], name)
  expect_identical(plotRunningSum(toyScores(), sets, name)$hits, c(1L, 3L))
})
