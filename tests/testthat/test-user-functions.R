# The exported functions: the analysis with its argument checks and its two
# forms of gene sets, reading a ranked gene list, the enrichment plot and
# the leading edge.

exampleScores <- function() {
  readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic"))
}
exampleSets <- function() {
  system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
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
  expect_error(readRankedGenes(file.path(tempdir(), "misspelt.rnk")),
               "cannot find the ranked-gene file", fixed = TRUE)
})

test_that("the small example data shows sets planted at either end", {
  scores <- smallScores()
  expect_length(scores, 3000L)
  set.seed(1)
  result <- RadaVivuRIRE(scores, smallSets(), nPerm = 200, fdrCutoff = 0.05, twoTailed = TRUE)
  expect_true(all(c("TOP_PLANTED_1", "TOP_PLANTED_2") %in% result$GenesetName[result$NES > 0]))
  expect_true(all(c("BOTTOM_PLANTED_1", "BOTTOM_PLANTED_2") %in%
                    result$GenesetName[result$NES < 0]))
  expect_false(any(c("TOO_SMALL", "TOO_LARGE") %in% result$GenesetName))
})

test_that("RadaVivuRIRE finds significant sets in the example data", {
  scores <- exampleScores()
  for (twoTailed in c(FALSE, TRUE)) {
    set.seed(1)
    result <- RadaVivuRIRE(scores, exampleSets(), nPerm = 20, fdrCutoff = 0.25,
                           twoTailed = twoTailed)
    expect_gt(nrow(result), 10L)
    expect_identical(names(result), c(if (twoTailed) twoTailedColumns else oneTailedColumns,
                                      "ES", "LeadingEdge", "padj"))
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
      # Every row of the native table, most significant first.
      rows <- order(native$FDR.Q.value, native$Nominal.P.value, -abs(native$NES))
      expect_identical(nativeColumns(result), `row.names<-`(native[rows, ], NULL), label = tail)
    }
  }
})

test_that("RadaVivuRIRE takes the sets as a named list, through a file it removes", {
  sets <- list(UP = c("G1", "G2", "G4", NA, ""), DOWN = c("G9", "G11", "G12", "UNKNOWN"),
               MID = c("G5", "G7"))
  file <- gmtFile(c("UP\tG1\tG2\tG4", "DOWN\tG9\tG11\tG12\tUNKNOWN", "MID\tG5\tG7"))
  before <- list.files(tempdir())
  for (twoTailed in c(FALSE, TRUE)) {
    set.seed(8)
    fromFile <- RadaVivuRIRE(toyScores(), file, minGenesetSize = 2, nPerm = 15,
                             fdrCutoff = Inf, twoTailed = twoTailed)
    set.seed(8)
    fromList <- RadaVivuRIRE(toyScores(), sets, minGenesetSize = 2, nPerm = 15,
                             fdrCutoff = Inf, twoTailed = twoTailed)
    expect_identical(fromList, fromFile)
    expect_setequal(fromList$GenesetName, names(sets))
    table <- data.frame(set = rep(names(sets), lengths(sets)), gene = unlist(sets))
    set.seed(8)
    expect_identical(RadaVivuRIRE(toyScores(), table, minGenesetSize = 2, nPerm = 15,
                                  fdrCutoff = Inf, twoTailed = twoTailed), fromFile)
  }
  expect_setequal(list.files(tempdir()), before)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plotRunningSum(toyScores(), sets, "DOWN", twoTailed = TRUE),
                   plotRunningSum(toyScores(), file, "DOWN", twoTailed = TRUE))
  expect_identical(leadingEdge(toyScores(), sets, names(sets)),
                   leadingEdge(toyScores(), file, names(sets)))
})

test_that("a list of sets that cannot be written as gene-set lines is refused", {
  cases <- list(
    list(sets = list(), message = "holds no gene set"),
    list(sets = list(c("G1", "G2")), message = "must have a name"),
    list(sets = list(A = "G1", "G2"), message = "must have a name"),
    list(sets = list(A = c("G1", "G2"), B = 1:3), message = "must be a character vector"),
    list(sets = list(A = c("G1", "G2"), B = factor("G3")), message = "not so: 'B'"),
    list(sets = list(A = c("G1", "G2\tG3")), message = "they do in 'A'"),
    list(sets = stats::setNames(list("G1"), "A\nB"), message = "TABs or line breaks")
  )
  for (case in cases) {
    expect_error(RadaVivuRIRE(toyScores(), case$sets, minGenesetSize = 1, nPerm = 2),
                 case$message, fixed = TRUE, label = deparse(case$sets))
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
    list(args = list(geneScore = c(A = 3, B = Inf, C = 1)),
         message = "`geneScore` must hold finite scores; infinite: 'B'."),
    list(args = list(genesetFile = 1), message = "`genesetFile` must be the path of a gene-set"),
    list(args = list(genesetFile = NA_character_),
         message = "`genesetFile` must be the path of a gene-set"),
    list(args = list(genesetFile = c(file, file)),
         message = "`genesetFile` must be the path of a gene-set"),
    list(args = list(genesetFile = file.path(tempdir(), "misspelt.gmt")),
         message = "cannot find the gene-set file"),
    list(args = list(genesetFile = tempdir()), message = "is a directory"),
    list(args = list(minGenesetSize = 20, maxGenesetSize = 10),
         message = "`minGenesetSize` (20) must not exceed `maxGenesetSize` (10)"),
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
    list(args = list(weight = NA_real_), message = "`weight` is a switch"),
    list(args = list(weight = 2), message = "`weight` is a switch: 1 (or TRUE)"),
    list(args = list(weight = -1), message = "it was -1."),
    list(args = list(weight = "1"), message = "`weight` is a switch"),
    list(args = list(weight = c(0, 1)), message = "`weight` is a switch"),
    list(args = list(geneScore = c(A = 3, B = 2, A = 1)),
         message = "`geneScore` must name each gene once; 1 names repeat ('A')"),
    list(args = list(geneScore = c(A = 3, "\"A\"" = 2)),
         message = "geneScore <- geneScore[!duplicated(names(geneScore))]"),
    list(args = list(geneScore = data.frame(gene = "A", score = 1, other = 2)),
         message = "a data frame `geneScore` must have two columns"),
    list(args = list(geneScore = data.frame(score = c(1.5, -0.5), gene = c("A", "B"))),
         message = "the columns of the data frame `geneScore` are swapped"),
    list(args = list(geneScore = data.frame(score = c(1.5, -0.5), id = c(100000L, 7L))),
         message = "the columns of the data frame `geneScore` are swapped"),
    list(args = list(geneScore = data.frame(gene = "A", score = "1")),
         message = "the second column of a data frame `geneScore` must hold the numeric scores"),
    list(args = list(genesetFile = data.frame(set = "S")),
         message = "a data frame `genesetFile` must have two columns"),
    list(args = list(genesetFile = data.frame(set = "S", gene = 1)),
         message = "both columns of the data frame `genesetFile` must hold names"),
    list(args = list(genesetFile = data.frame(set = NA_character_, gene = "G1")),
         message = "must name its set in the first column"),
    list(args = list(genesetFile = data.frame(set = c("S", "", "T"), gene = c("G1", "G2", "G3"))),
         message = "must name its set in the first column"),
    list(args = list(genesetFile = data.frame(set = c("S", "T", "S"), gene = c("G1", "G2", "X\tY"))),
         message = "they do in 'S'."),
    list(args = list(genesetFile = data.frame(set = c("S", "T\rU"), gene = c("G1", "G2"))),
         message = "they do in 'T\rU'."),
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
  # The same set as a file, a list and a data frame: the same diagnosis.
  # A file's second field is its description, never shown as a gene; only
  # a file is told that it must be tab-delimited.
  genesets <- list(file = gmtFile(c("S\tna\tG1\tG2", "T\thttp://x\tG1\tG2\tG3\tG4\tG5")),
                   list = list(S = c("G1", "G2"), T = paste0("G", 1:5)),
                   table = data.frame(set = c("S", "S", rep("T", 5)),
                                      gene = c("G1", "G2", paste0("G", 1:5))))
  for (form in names(genesets)) {
    run <- collectWarnings(RadaVivuRIRE(toyScores(), genesets[[form]], minGenesetSize = 3,
                                        maxGenesetSize = 4, nPerm = 2))
    expect_identical(run$warnings[1L],
                     if (form == "file") Korvanthelmic:::noSetWarning else
                       Korvanthelmic:::noSetWarningForTable, label = form)
    expect_match(run$warnings[2L], paste("5 of the 12 gene names of `geneScore` occur in the",
                                         "gene sets at all (e.g. 'G1' in `geneScore`, 'G1' in",
                                         "the gene sets); no set holds 3 to 4 of them: the",
                                         "largest below 3 holds 2 and the smallest above 4",
                                         "holds 5."), fixed = TRUE, label = form)
    expect_identical(nrow(run$value), 0L, label = form)
  }
  # Names that match ignoring case only are named, kept sets or not.
  upper <- stats::setNames(toyScores(), tolower(names(toyScores())))
  run <- collectWarnings(RadaVivuRIRE(upper, genesets$list, minGenesetSize = 1, nPerm = 2))
  expect_match(run$warnings[2L], "5 more genes of `geneScore` would match if case were ignored",
               fixed = TRUE)
  many <- stats::setNames(smallScores(), tolower(names(smallScores())))
  names(many)[1:300] <- names(smallScores())[1:300]
  set.seed(1)
  expect_warning(RadaVivuRIRE(many, smallSets(), nPerm = 10), "would match if case were ignored")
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
  expect_named(value, c("runningSum", "hits", "enrichmentScore", "peak", "leadingEdge"))
  expect_length(value$runningSum, length(scores))
  expect_false(is.unsorted(value$hits))
  expect_true(all(value$hits >= 1L & value$hits <= length(scores)))
  expect_equal(value$enrichmentScore, max(0, value$runningSum), tolerance = 1e-12)
  expect_equal(value$runningSum[value$peak], value$enrichmentScore, tolerance = 1e-12)
  expect_equal(value$runningSum[length(scores)], 0, tolerance = 1e-9)
  expect_identical(value$leadingEdge,
                   leadingEdge(scores, exampleSets(), "5992066_Interferon_gamma_signaling")[[1]])
})

test_that("the enrichment score and leading edge of small sets are the ones worked out by hand", {
  none <- character()
  cases <- list(
    list(scores = c(A = 3, B = 2, C = 1), set = "B", weight = 0,
         one = 0.5, two = -0.5, hits = 2L, oneEdge = "B", twoEdge = "B"),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("A", "D"), weight = 0,
         one = 0.5, two = 0.5, hits = c(1L, 4L), oneEdge = "A", twoEdge = "A"),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("D", "A"), weight = 1,
         one = 4 / 7, two = 4 / 7, hits = c(1L, 4L), oneEdge = "A", twoEdge = "A"),
    list(scores = c(A = 4, B = 2, C = -1, D = -3), set = c("A", "D"), weight = TRUE,
         one = 4 / 7, two = 4 / 7, hits = c(1L, 4L), oneEdge = "A", twoEdge = "A"),
    list(scores = c(A = 2.5, B = 1.5, C = 1, D = -0.5, E = -1, F = -3), set = c("E", "F"),
         weight = 1, one = 0, two = -1, hits = 5:6, oneEdge = none, twoEdge = c("E", "F")),
    list(scores = c(A = 2.5, B = 1.5, C = 1, D = -0.5, E = -1, F = -3), set = c("A", "B"),
         weight = 0, one = 1, two = 1, hits = 1:2, oneEdge = c("A", "B"), twoEdge = c("A", "B")),
    # Tied scores share the rank where the search stops (the second 5), so
    # the three hits come together and the sum climbs past 1.
    list(scores = c(A = 5, B = 5, C = 5, D = 1), set = c("C", "A", "B"), weight = 0,
         one = 2, two = 2, hits = c(2L, 2L, 2L), oneEdge = c("A", "B", "C"),
         twoEdge = c("A", "B", "C")),
    # A gene listed twice is two hits; its leading edge names it once.
    list(scores = c(A = 3, B = 2, C = 1, D = 0.5), set = c("B", "B"), weight = 0,
         one = 1, two = 1, hits = c(2L, 2L), oneEdge = "B", twoEdge = "B")
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (case in cases) {
    file <- gmtFile(c("OTHER\tna\tA", paste(c("S", "na", case$set), collapse = "\t")))
    label <- paste(case$set, collapse = ",")
    one <- plotRunningSum(case$scores, file, "S", weight = case$weight, twoTailed = FALSE)
    two <- plotRunningSum(case$scores, file, "S", weight = case$weight, twoTailed = TRUE)
    # A set named walks as the default analysis does: two-tailed.
    expect_identical(plotRunningSum(case$scores, file, "S", weight = case$weight), two,
                     label = label)
    expect_equal(one$enrichmentScore, case$one, tolerance = 1e-12, label = label)
    expect_equal(two$enrichmentScore, case$two, tolerance = 1e-12, label = label)
    expect_identical(as.integer(one$hits), case$hits, label = label)
    expect_identical(one$leadingEdge, case$oneEdge, label = label)
    expect_identical(two$leadingEdge, case$twoEdge, label = label)
    expect_identical(leadingEdge(case$scores, file, "S", weight = case$weight, twoTailed = TRUE),
                     list(S = case$twoEdge), label = label)
  }
})

test_that("the plot's enrichment score is the analysis' observed score, bit for bit", {
  # Random small lists with ties and quoted names, and sets with
  # repeated and unknown genes, against the plain R model of the analysis.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  set.seed(515)
  for (i in seq_len(150)) {
    n <- sample(3:30, 1)
    score <- switch(sample(3, 1), sample(-2:2, n, replace = TRUE),
                    sample(seq(-3, 3, by = 0.5), n, replace = TRUE), round(stats::rnorm(n), 2))
    genes <- paste0("G", seq_len(n))
    geneNames <- genes
    quoted <- stats::runif(n) < 0.1
    geneNames[quoted] <- paste0("\"", geneNames[quoted], "\"")
    names(score) <- geneNames
    set <- c(sample(genes, 1), sample(c(genes, "X1"), sample(0:n, 1), replace = TRUE))
    weight <- sample(list(0, 1, TRUE, FALSE), 1)[[1]]
    twoTailed <- stats::runif(1) < 0.5
    line <- paste(c("S", set), collapse = "\t")
    file <- gmtFile(line)

    sorted <- score[order(score, decreasing = TRUE, method = "radix")]
    members <- readGenesetFile(file, names(sorted), 0, 1e6)[[1]]$members
    observed <- enrichmentScore(members, unname(sorted), fillRanks(unname(sorted), unname(sorted)),
                                NULL, weight != 0, twoTailed)
    drawn <- plotRunningSum(score, file, "S", weight = weight, twoTailed = twoTailed)
    label <- paste(deparse(score), line, weight, twoTailed)
    expect_identical(drawn$enrichmentScore, observed, label = label)
    if (length(members) < n && all(is.finite(drawn$runningSum))) {
      extreme <- if (twoTailed) max(abs(drawn$runningSum)) else max(drawn$runningSum)
      expect_equal(max(0, extreme), abs(observed), tolerance = 1e-12, label = label)
      if (!is.na(drawn$peak)) {
        expect_equal(drawn$runningSum[drawn$peak], observed, tolerance = 1e-12, label = label)
      }
    }
  }
})

test_that("leadingEdge takes the tail from a result table and one set per name", {
  scores <- smallScores()
  set.seed(3)
  result <- RadaVivuRIRE(scores, smallSets(), nPerm = 50, twoTailed = TRUE)
  edges <- leadingEdge(scores, smallSets(), result)
  expect_named(edges, result$GenesetName)
  expect_identical(edges, leadingEdge(scores, smallSets(), result$GenesetName, twoTailed = TRUE))
  rank <- match(unlist(edges), names(scores))
  down <- rep(result$NES < 0, lengths(edges))
  expect_true(all(rank[down] > 1500) && all(rank[!down] <= 1500))
  for (set in names(edges)) {
    expect_false(is.unsorted(match(edges[[set]], names(scores))), label = set)
  }
  expect_error(leadingEdge(scores, smallSets(), c("TOP_PLANTED_1", "NO_SUCH_SET", "NOR_THIS")),
               "'NO_SUCH_SET', 'NOR_THIS'", fixed = TRUE)
  expect_error(leadingEdge(scores, smallSets(), "TOP_PLANTED_1", twoTailed = NA),
               "`twoTailed` must be TRUE or FALSE", fixed = TRUE)
})

test_that("plotRunningSum refuses a set it cannot draw", {
  file <- gmtFile(c("S\tna\tG1\tG2", "NOGENE\tna\tX1\tX2"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_error(plotRunningSum(toyScores(), file, "NO_SUCH_SET"),
               "there is no gene set named 'NO_SUCH_SET'", fixed = TRUE)
  expect_error(plotRunningSum(toyScores(), file, "NOGENE"), "no gene of 'NOGENE'", fixed = TRUE)
  expect_error(plotRunningSum(toyScores(), file, NA_character_), "`genesetName` must be")
  expect_error(plotRunningSum(toyScores(), file.path(tempdir(), "absent.gmt"), "S"),
               "cannot find the gene-set file")
  set.seed(2)
  twoRows <- RadaVivuRIRE(toyScores(), file, minGenesetSize = 1, nPerm = 5, fdrCutoff = Inf)
  expect_error(plotRunningSum(toyScores(), file, rbind(twoRows, twoRows)),
               "one row of the result", fixed = TRUE)
  expect_error(plotRunningSum(toyScores(), file, twoRows[1, c("GenesetName", "NES", "FDR.Q.value")]),
               "one row of the result", fixed = TRUE)
})

test_that("a result read back from a file, names as factors, walks as the result did", {
  set.seed(4)
  result <- RadaVivuRIRE(smallScores(), smallSets(), nPerm = 50)
  csv <- tempfile(fileext = ".csv")
  utils::write.csv(result[, 1:6], csv, row.names = FALSE)
  back <- utils::read.csv(csv, stringsAsFactors = TRUE)
  expect_true(is.factor(back$GenesetName))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plotRunningSum(smallScores(), smallSets(), back[1, ])$leadingEdge,
                   result$LeadingEdge[[1L]])
  expect_identical(unname(leadingEdge(smallScores(), smallSets(), back)), result$LeadingEdge)
  expect_identical(leadingEdge(smallScores(), smallSets(), back$GenesetName[1:2]),
                   leadingEdge(smallScores(), smallSets(), as.character(back$GenesetName[1:2])))
})

test_that("a refusal names the user's call, not the helper that found the problem", {
  absent <- file.path(tempdir(), "absent.gmt")
  calls <- list(
    quote(RadaVivuRIRE(toyScores(), absent)),
    quote(Korvanthelmic::RadaVivuRIRE(unname(toyScores()), absent)),
    quote(plotRunningSum(toyScores(), absent, "S")),
    quote(leadingEdge(toyScores(), list(c("G1", "G2")), "S")),
    quote(readRankedGenes(absent)),
    # Left-out arguments, before any helper meets them.
    quote(RadaVivuRIRE(toyScores())),
    quote(leadingEdge(toyScores(), absent)),
    quote(plotRunningSum(toyScores(), absent)),
    quote(plotEnrichmentTable()),
    quote(readRankedGenes())
  )
  for (call in calls) {
    err <- catchError(eval(call))
    expect_s3_class(err, "error")
    expect_identical(conditionCall(err), call, label = deparse(call))
  }
})
