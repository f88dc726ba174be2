# The exported functions: the analysis with its argument checks, reading a
# ranked gene list, and plotting the running sum of one set.

exampleScores <- function() {
  readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic"))
}
exampleSets <- function() {
  system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
}

rnkFile <- function(lines) {
  path <- tempfile(fileext = ".rnk")
  writeBin(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), path)
  path
}

test_that("the shipped ranked list reads as 12000 named scores in decreasing order", {
  scores <- exampleScores()
  expect_type(scores, "double")
  expect_length(scores, 12000L)
  expect_false(is.unsorted(rev(scores)))
  expect_false(anyNA(names(scores)))
  expect_identical(names(scores)[1:3], c("80876", "15937", "12772"))
  expect_identical(unname(scores[1]), 53.28399633306310)
})

test_that("readRankedGenes skips headers, comments and blank lines and sorts", {
  cases <- list(
    list(what = "plain", lines = c("A\t2", "B\t1.5", "C\t-3"),
         expected = c(A = 2, B = 1.5, C = -3)),
    list(what = "header", lines = c("Gene\tScore", "A\t2", "B\t1.5"),
         expected = c(A = 2, B = 1.5)),
    list(what = "comments and blanks", lines = c("# ranked by t", "", "A\t2", "", "B\t-1"),
         expected = c(A = 2, B = -1)),
    list(what = "unsorted", lines = c("C\t-3", "A\t2", "B\t1.5"),
         expected = c(A = 2, B = 1.5, C = -3)),
    list(what = "CRLF", lines = c("Gene\tScore\r", "B\t1\r", "A\t4\r"),
         expected = c(A = 4, B = 1))
  )
  for (case in cases) {
    expect_identical(readRankedGenes(rnkFile(case$lines)), case$expected, label = case$what)
  }
})

test_that("readRankedGenes refuses lines it cannot read", {
  noTab <- rnkFile(c("A\t2", "B 1"))
  expect_error(readRankedGenes(noTab), noTab, fixed = TRUE)
  notNumber <- rnkFile(c("A\t2", "B\thigh"))
  expect_error(readRankedGenes(notNumber), "not numbers")
  expect_error(readRankedGenes(c("a.rnk", "b.rnk")), "`file` must be a single file path")
})

test_that("RadaVivuRIRE finds significant sets in the example data", {
  scores <- exampleScores()
  for (twoTailed in c(FALSE, TRUE)) {
    set.seed(1)
    result <- RadaVivuRIRE(scores, exampleSets(), nPerm = 20, twoTailed = twoTailed)
    expect_gt(nrow(result), 10L)
    expect_identical(names(result), if (twoTailed) twoTailedColumns else oneTailedColumns)
    expect_true(all(result$FDR.Q.value <= 0.25))
    expect_true(all(result$Size >= 15L & result$Size <= 500L))
    if (twoTailed) {
      expect_setequal(unique(result$Direction), c("UP", "DOWN"))
      expect_identical(result$Direction, ifelse(result$NES >= 0, "UP", "DOWN"))
    } else {
      expect_true(all(result$NES >= 0))
    }
  }
})

test_that("RadaVivuRIRE gives the native analysis' table and sorts unsorted scores", {
  file <- gmtFile(c("UP\tna\tG1\tG2\tG4", "DOWN\tna\tG9\tG11\tG12", "MID\tna\tG5\tG7"))
  sorted <- toyScores()
  set.seed(99)
  shuffled <- sorted[sample(length(sorted))]
  expect_true(is.unsorted(rev(shuffled)))
  natives <- list(one = Korvanthelmic:::onetailedGSEA, two = Korvanthelmic:::twotailedGSEA)
  for (tail in names(natives)) {
    set.seed(4)
    native <- natives[[tail]](sorted, file, 2, 10, 15, 1e30, 1)
    for (input in list(sorted, shuffled)) {
      set.seed(4)
      result <- RadaVivuRIRE(input, file, minGenesetSize = 2, maxGenesetSize = 10,
                             nPerm = 15, fdrCutoff = 1e30, twoTailed = tail == "two")
      expect_gt(nrow(result), 0L)
      expect_identical(result, native, label = tail)
    }
  }
})

test_that("RadaVivuRIRE checks its arguments before the analysis", {
  file <- gmtFile("S\tna\tG1\tG2")
  good <- list(geneScore = toyScores(), genesetFile = file, minGenesetSize = 1, nPerm = 2)
  cases <- list(
    list(args = list(geneScore = c(G1 = "1", G2 = "2")),
         message = "`geneScore` must be a non-empty numeric"),
    list(args = list(geneScore = numeric()), message = "`geneScore` must be a non-empty numeric"),
    list(args = list(geneScore = unname(toyScores())), message = "`geneScore` must be named"),
    list(args = list(geneScore = stats::setNames(3:1, c("A", NA, "C"))),
         message = "`geneScore` must be named"),
    list(args = list(geneScore = c(A = 3, B = NA, C = 1)),
         message = "`geneScore` must not contain missing values"),
    list(args = list(genesetFile = 1), message = "`genesetFile` must be a single file path"),
    list(args = list(genesetFile = NA_character_),
         message = "`genesetFile` must be a single file path"),
    list(args = list(nPerm = -1), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = 2.5), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = NA), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = "10"), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = c(1, 2)), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = Inf), message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(nPerm = .Machine$integer.max),
         message = "`nPerm` must be a whole number of at least 0"),
    list(args = list(minGenesetSize = -1), message = "`minGenesetSize` must be a whole number"),
    list(args = list(maxGenesetSize = 1.5), message = "`maxGenesetSize` must be a whole number"),
    list(args = list(fdrCutoff = "0.25"), message = "`fdrCutoff` must be a number"),
    list(args = list(weight = NA_real_), message = "`weight` must be a number"),
    list(args = list(twoTailed = NA), message = "`twoTailed` must be TRUE or FALSE"),
    list(args = list(twoTailed = "yes"), message = "`twoTailed` must be TRUE or FALSE"),
    list(args = list(twoTailed = c(TRUE, FALSE)), message = "`twoTailed` must be TRUE or FALSE"),
    list(args = list(twoTailed = 1), message = "`twoTailed` must be TRUE or FALSE")
  )
  for (case in cases) {
    args <- utils::modifyList(good, case$args)
    set.seed(6)
    before <- randomState()
    expect_error(do.call(RadaVivuRIRE, args), case$message, fixed = TRUE,
                 label = deparse(case$args))
    expect_identical(randomState(), before)
  }
  expect_s3_class(do.call(RadaVivuRIRE, good), "data.frame")
})

test_that("RadaVivuRIRE passes the no-set warning on", {
  file <- gmtFile("S\tna\tG1\tG2")
  run <- collectWarnings(RadaVivuRIRE(toyScores(), file, minGenesetSize = 3, nPerm = 2))
  expect_identical(run$warnings, noSetMessage)
  expect_identical(nrow(run$value), 0L)
})

test_that("plotRunningSum draws the example set and returns its running sum", {
  skip_if_not(capabilities("png"))
  scores <- exampleScores()
  image <- tempfile(fileext = ".png")
  grDevices::png(image)
  drawn <- withVisible(plotRunningSum(scores, exampleSets(),
                                      "5992066_Interferon_gamma_signaling"))
  grDevices::dev.off()
  expect_true(file.exists(image))
  expect_gt(file.size(image), 0)
  expect_false(drawn$visible)
  value <- drawn$value
  expect_named(value, c("runningSum", "hits", "enrichmentScore"))
  expect_length(value$runningSum, length(scores))
  expect_false(is.unsorted(value$hits))
  expect_true(all(value$hits >= 1L & value$hits <= length(scores)))
  expect_identical(value$enrichmentScore, max(0, value$runningSum))
  expect_equal(value$runningSum[length(scores)], 0, tolerance = 1e-9)
})

test_that("plotRunningSum's enrichment score is the extreme of the running sum", {
  # Small cases whose scores are worked out by hand.
  cases <- list(
    list(scores = c(A = 3, B = 2, C = 1), set = "B", weight = 0,
         one = 0.5, two = -0.5, hits = 2L),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("A", "D"), weight = 0,
         one = 0.5, two = 0.5, hits = c(1L, 4L)),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("D", "A"), weight = 1,
         one = 4 / 7, two = 4 / 7, hits = c(1L, 4L)),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("A", "D"), weight = 2,
         one = 4 / 7, two = 4 / 7, hits = c(1L, 4L)),
    list(scores = c(A = 2.5, B = 1.5, C = 1, D = -0.5, E = -1, F = -3), set = c("E", "F"),
         weight = 1, one = 0, two = -1, hits = 5:6),
    list(scores = c(A = 2.5, B = 1.5, C = 1, D = -0.5, E = -1, F = -3), set = c("A", "B"),
         weight = 0, one = 1, two = 1, hits = 1:2)
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (case in cases) {
    file <- gmtFile(c("OTHER\tna\tA", paste(c("S", "na", case$set), collapse = "\t")))
    label <- paste(case$set, collapse = ",")
    one <- plotRunningSum(case$scores, file, "S", weight = case$weight)
    two <- plotRunningSum(case$scores, file, "S", weight = case$weight, twoTailed = TRUE)
    expect_equal(one$enrichmentScore, case$one, tolerance = 1e-12, label = label)
    expect_equal(two$enrichmentScore, case$two, tolerance = 1e-12, label = label)
    expect_identical(as.integer(one$hits), case$hits, label = label)
  }
})

test_that("plotRunningSum refuses a set it cannot draw", {
  file <- gmtFile(c("S\tna\tG1\tG2", "NOGENE\tna\tX1\tX2"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_error(plotRunningSum(toyScores(), file, "NO_SUCH_SET"), "NO_SUCH_SET", fixed = TRUE)
  expect_error(plotRunningSum(toyScores(), file, "NOGENE"), "no gene of 'NOGENE'", fixed = TRUE)
  expect_error(plotRunningSum(toyScores(), file, NA_character_), "`genesetName` must be")
  expect_error(suppressWarnings(plotRunningSum(toyScores(), file.path(tempdir(), "absent.gmt"),
                                              "S")), "cannot open")
})
