# Several contrasts in one call: the long result, its independence from the
# future plan, the streams of the contrasts, progress and the refusals.

skip_if_not_installed("future")
skip_if_not_installed("future.apply")
skip_if_not_installed("progressr")

exampleScores <- function() {
  readRankedGenes(system.file("extdata", "example.rnk", package = "Korvanthelmic"))
}
exampleGmt <- function() system.file("extdata", "example.gmt", package = "Korvanthelmic")

# Five contrasts of the example's genes: the scores, reversed, shuffled
# over the genes, and two noisy copies; more contrasts than the tests'
# workers, so that each worker runs several.
contrastMatrix <- function() {
  scores <- exampleScores()
  withr::with_seed(11, {
    cbind(first = scores, reversed = -scores, shuffled = sample(unname(scores)),
          noisy = scores + stats::rnorm(length(scores), sd = 0.3),
          noisier = scores + stats::rnorm(length(scores), sd = 1))
  })
}

# Contrasts as a list: the first of different genes (only some of them),
# the others of all the genes in different orders.
contrastList <- function() {
  scores <- exampleScores()
  withr::with_seed(12, {
    list(part = scores[sort(sample(length(scores), 2000))], whole = scores,
         shuffled = stats::setNames(sample(unname(scores)), names(scores))[sample(length(scores))])
  })
}

# Contrast k alone, reproduced as the help page says.
aloneAsDocumented <- function(scores, k, seed, ...) {
  withr::local_preserve_seed()
  set.seed(seed)
  start <- floor(runif(1) * .Machine$integer.max)
  set.seed(start, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  for (i in seq_len(k)) {
    assign(".Random.seed", parallel::nextRNGStream(.Random.seed), envir = globalenv())
  }
  single <- if (is.matrix(scores)) scores[, k] else scores[[k]]
  result <- suppressMessages(RadaVivuRIRE(single, exampleGmt(), ...))
  RNGkind("default", "default", "default")
  result
}

# The columns and settings of rows of a result, without row names or the
# Contrast column, to compare a contrast's rows with a single analysis.
plainRows <- function(x) {
  columns <- as.list(unclass(x))[setdiff(names(x), "Contrast")]
  c(columns, attributes(x)[Korvanthelmic:::settingNames])
}

runSeeded <- function(scores, seed = 5, ...) {
  set.seed(seed)
  result <- suppressMessages(RadaVivuRIRE(scores, exampleGmt(), nPerm = 100, ...))
  list(result = result, seedAfter = .Random.seed, kind = RNGkind())
}

test_that("each contrast's rows are the table of that contrast analysed alone", {
  withr::local_preserve_seed()
  cases <- list(
    list(scores = contrastMatrix(), k = c(1L, 3L, 5L), args = list(nPerm = 100)),
    list(scores = contrastList(), k = 1:3, args = list(nPerm = 100)),
    list(scores = contrastMatrix()[, 2:3], k = 1L,
         args = list(nPerm = 100, twoTailed = FALSE, weight = 0, fdrCutoff = 0.5))
  )
  for (case in cases) {
    set.seed(5)
    long <- suppressMessages(do.call(RadaVivuRIRE, c(list(case$scores, exampleGmt()), case$args)))
    names <- if (is.matrix(case$scores)) colnames(case$scores) else names(case$scores)
    expect_identical(names(long)[1:2], c("Contrast", "GenesetName"))
    expect_identical(unique(long$Contrast), names[names %in% long$Contrast])
    expect_identical(rownames(attr(long, "contrastCounts")), names)
    expect_identical(attr(long, "setCounts"), colSums(attr(long, "contrastCounts")))
    for (k in case$k) {
      alone <- do.call(aloneAsDocumented, c(list(case$scores, k, 5), case$args))
      rows <- long[long$Contrast == names[k], ]
      expect_gt(nrow(rows), 0L)
      expect_identical(plainRows(rows), plainRows(alone), label = names[k])
      expect_identical(attr(long, "contrastCounts")[names[k], ], attr(alone, "setCounts"))
    }
  }
  # A contrast of fewer genes counts only its own genes in a set's size.
  list <- contrastList()
  set.seed(5)
  long <- suppressMessages(RadaVivuRIRE(list, exampleGmt(), nPerm = 20))
  part <- long[long$Contrast == "part", ]
  whole <- long[long$Contrast == "whole", ]
  both <- intersect(part$GenesetName, whole$GenesetName)
  expect_true(all(part$Size[match(both, part$GenesetName)] <=
                    whole$Size[match(both, whole$GenesetName)]))
  expect_true(any(part$Size[match(both, part$GenesetName)] <
                    whole$Size[match(both, whole$GenesetName)]))
})

test_that("results and the caller's generator are the same under every plan", {
  withr::local_preserve_seed()
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  inputs <- list(matrix = contrastMatrix(), list = contrastList())
  future::plan(future::sequential)
  expected <- lapply(inputs, runSeeded)
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = 2),
    multicore = function() future::plan(future::multicore, workers = 2)
  )
  for (plan in names(plans)) {
    if (plan == "multicore" && !future::supportsMulticore()) next
    plans[[plan]]()
    expect_gt(future::nbrOfWorkers(), 1)
    for (input in names(inputs)) {
      got <- runSeeded(inputs[[input]])
      expect_identical(got, expected[[input]], label = paste(plan, input))
    }
  }
  # The caller's stream advanced by exactly one draw, under its own kind.
  set.seed(5)
  runif(1)
  expect_identical(expected$matrix$seedAfter, .Random.seed)
  RNGkind("Knuth-TAOCP-2002")
  future::plan(future::sequential)
  got <- runSeeded(inputs$matrix)
  RNGkind("default")
  expect_identical(got$kind[1], "Knuth-TAOCP-2002")
  set.seed(5, kind = "Knuth-TAOCP-2002")
  runif(1)
  expect_identical(got$seedAfter, .Random.seed)
  RNGkind("default")
  # The contrasts' streams do not come from the caller's generator kind
  # beyond its one draw: the same draw gives the same tables.
  expect_false(identical(got$result$NES, expected$matrix$result$NES))
})

test_that("progress ticks once per finished contrast, under any plan", {
  oldPlan <- future::plan()
  on.exit(future::plan(oldPlan), add = TRUE)
  scores <- contrastMatrix()
  for (plan in c("sequential", "multisession")) {
    if (plan == "sequential") future::plan(future::sequential)
    else future::plan(future::multisession, workers = 2)
    steps <- 0
    types <- character()
    count <- function(p) {
      types <<- c(types, p$type)
      if (identical(p$type, "update")) steps <<- steps + p$amount
    }
    withr::with_seed(1, suppressMessages(progressr::with_progress(
      withCallingHandlers(RadaVivuRIRE(scores, exampleGmt(), nPerm = 20), progression = count),
      handlers = progressr::handler_void(), enable = TRUE
    )))
    expect_identical(steps, as.numeric(ncol(scores)), label = plan)
    expect_identical(sum(types == "update"), ncol(scores), label = plan)
  }
})

test_that("contrasts without names, with repeated names or bad scores are refused by name", {
  scores <- exampleScores()
  unnamedColumns <- unname(cbind(scores, -scores))
  rownames(unnamedColumns) <- names(scores)
  noGenes <- cbind(a = unname(scores), b = -unname(scores))
  cases <- list(
    list(unnamedColumns, "every column of `geneScore` must be named by its contrast"),
    list(cbind(a = scores, a = -scores), "must differ; repeated: 'a'"),
    list(list(a = scores, a = scores), "must differ; repeated: 'a'"),
    list(list(a = scores, scores), "every element of `geneScore` must be named"),
    list(noGenes, "must have row names"),
    list(matrix(letters[1:4], 2, dimnames = list(c("g1", "g2"), c("a", "b"))), "must be numeric"),
    list(list(), "holds no contrast"),
    list(list(good = scores, bad = unname(scores)), "contrast 'bad': `geneScore` must be named"),
    list(list(good = scores, bad = c(scores[1:3], G9 = NA)), "contrast 'bad': .*missing values")
  )
  for (case in cases) {
    expect_error(RadaVivuRIRE(case[[1]], exampleGmt()), case[[2]], class = "error")
  }
})

test_that("warnings from a contrast name it", {
  scores <- exampleScores()
  list <- list(fine = scores, none = stats::setNames(scores, paste0("X", seq_along(scores))))
  caught <- collectWarnings(withr::with_seed(1, suppressMessages(
    RadaVivuRIRE(list, exampleGmt(), nPerm = 20))))
  expect_true(any(startsWith(caught$warnings, "contrast 'none': No gene-set passed")))
  expect_false(any(startsWith(caught$warnings, "contrast 'fine'")))
  expect_identical(unique(caught$value$Contrast), "fine")
  expect_identical(attr(caught$value, "contrastCounts")["none", "tested"], 0L)
  # Raised on a worker, they still name the call the user made.
  skip_if_not_installed("future")
  withr::defer(future::plan(future::sequential))
  future::plan(future::multisession, workers = 2)
  warned <- tryCatch(withr::with_seed(1, suppressMessages(
    RadaVivuRIRE(list, exampleGmt(), nPerm = 20))), warning = function(w) w)
  expect_identical(conditionCall(warned)[[1L]], as.name("RadaVivuRIRE"))
})

test_that("the long result prints, subsets and writes with its contrasts", {
  withr::local_preserve_seed()
  set.seed(2)
  long <- suppressMessages(RadaVivuRIRE(contrastMatrix()[, 1:3], exampleGmt(), nPerm = 50))
  shown <- capture.output(print(long, rows = 4))
  expect_match(shown[2], "^3 contrasts")
  expect_true(any(grepl("^reversed +[0-9]+ +[0-9]+ +[0-9]+$", shown)))
  expect_true(any(grepl("^In all: 114 sets tested", shown)))
  rows <- long[long$Contrast == "reversed", ]
  expect_s3_class(rows, "KorvanthelmicResult")
  expect_identical(attr(rows, "contrastCounts"), attr(long, "contrastCounts"))

  file <- tempfile(fileext = ".tsv")
  writeResult(long, file)
  back <- utils::read.delim(file)
  expect_identical(back$Contrast, long$Contrast)
  expect_identical(back$GenesetName, long$GenesetName)
  settings <- utils::read.delim(sub("\\.tsv$", ".settings.tsv", file))
  value <- stats::setNames(settings$value, settings$setting)
  expect_identical(value[["contrasts"]], "3")
  expect_identical(value[["tested[reversed]"]], "38")
  expect_identical(value[["tested"]], "114")
})

test_that("leadingEdge and the plots take a contrast's scores from all contrasts' scores", {
  skip_if_not(capabilities("png"))
  withr::local_preserve_seed()
  scores <- contrastMatrix()[, c("first", "reversed", "noisier")]
  set.seed(3)
  long <- suppressMessages(RadaVivuRIRE(scores, exampleGmt(), nPerm = 50))
  # Rows of several contrasts: each walked on its own contrast's scores.
  picked <- long[c(1L, which(long$Contrast == "reversed")[2L], nrow(long)), ]
  edges <- leadingEdge(scores, exampleGmt(), picked)
  expect_identical(unname(edges), picked$LeadingEdge)
  expect_identical(names(edges), picked$GenesetName)
  byName <- leadingEdge(scores, exampleGmt(), picked$GenesetName[2L], contrast = "reversed")
  expect_identical(byName[[1L]], picked$LeadingEdge[[2L]])
  list <- lapply(stats::setNames(colnames(scores), colnames(scores)),
                 function(k) scores[, k])
  expect_identical(leadingEdge(list, exampleGmt(), picked), edges)

  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 700, height = 500)
  drawn <- plotRunningSum(scores, exampleGmt(), picked[2L, ])
  expect_identical(drawn$leadingEdge, picked$LeadingEdge[[2L]])
  shown <- plotEnrichmentTable(long, scores, exampleGmt(), top = 3, contrast = "noisier")
  expect_identical(unique(shown$Contrast), "noisier")
  grDevices::dev.off()

  refusals <- list(
    list(quote(plotRunningSum(scores, exampleGmt(), "TOP_PLANTED_1")),
         "several contrasts .*contrast = \"first\""),
    list(quote(plotRunningSum(scores, exampleGmt(), picked[2L, ], contrast = "first")),
         "rows given are of contrast 'reversed', not of `contrast` 'first'"),
    list(quote(plotEnrichmentTable(long, scores, exampleGmt())),
         "`result` holds several contrasts .*contrast = \"first\""),
    list(quote(plotEnrichmentTable(long, scores, exampleGmt(), contrast = "late")),
         "holds no contrast 'late'"),
    list(quote(leadingEdge(scores, exampleGmt(), "TOP_PLANTED_1", contrast = "late")),
         "`geneScore` holds no contrast 'late'"),
    list(quote(leadingEdge(scores, exampleGmt(), "TOP_PLANTED_1")), "several contrasts")
  )
  for (case in refusals) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("plotEnrichmentDots draws the strongest sets over all contrasts", {
  skip_if_not(capabilities("png"))
  withr::local_preserve_seed()
  scores <- contrastMatrix()
  set.seed(4)
  long <- suppressMessages(RadaVivuRIRE(scores, exampleGmt(), nPerm = 50))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 600)
  graphics::par(mfrow = c(1, 2))
  before <- graphics::par(no.readonly = TRUE)
  moved <- c("mfg", "fig", "usr", "page", "xaxp", "yaxp", "fin", "pin")
  cases <- list(list(rows = long, top = 6), list(rows = long[long$Contrast != "first", ], top = 40))
  for (case in cases) {
    shown <- plotEnrichmentDots(case$rows, top = case$top)
    after <- graphics::par(no.readonly = TRUE)
    expect_identical(after[setdiff(names(before), moved)], before[setdiff(names(before), moved)])
    rows <- case$rows
    contrasts <- unique(rows$Contrast)
    expect_identical(colnames(shown$NES), contrasts)
    # The strongest: by smallest q over the contrasts, then largest |NES|.
    best <- tapply(rows$FDR.Q.value, rows$GenesetName, min)
    strongest <- tapply(abs(rows$NES), rows$GenesetName, max)
    ranked <- names(best)[order(best, -strongest)]
    expect_setequal(rownames(shown$NES), utils::head(ranked, case$top))
    expect_false(is.unsorted(-rowMeans(shown$NES, na.rm = TRUE)))
    for (set in rownames(shown$NES)[1:2]) {
      for (contrast in contrasts) {
        row <- rows[rows$GenesetName == set & rows$Contrast == contrast, ]
        expect_identical(shown$NES[set, contrast], row$NES[1L])
        expect_identical(shown$q[set, contrast], row$FDR.Q.value[1L])
      }
    }
  }
  expect_identical(graphics::par("mfg")[1:2], c(1L, 2L))
  grDevices::dev.off()
  expect_gt(file.size(file), 5000)
  expect_error(plotEnrichmentDots(data.frame(NES = 1)), "must be the result of RadaVivuRIRE")
  expect_error(plotEnrichmentDots(long, qFloor = 0.5), "qFloor")
})

test_that("functions of one contrast's sets refuse rows of several and take one's", {
  withr::local_preserve_seed()
  scores <- contrastMatrix()[, c("first", "reversed")]
  set.seed(6)
  long <- suppressMessages(RadaVivuRIRE(scores, exampleGmt(), nPerm = 50))
  several <- "holds several contrasts .*result\\[result\\$Contrast == \"first\", \\]"
  expect_error(collapseGenesets(long), several)
  expect_error(plotLeadingEdgeOverlap(long), several)
  expect_error(resolvePValues(long, scores, exampleGmt(), nPerm = 100), several)
  reversed <- long[long$Contrast == "reversed", ]
  collapsed <- collapseGenesets(reversed)
  expect_identical(collapsed$GenesetName, reversed$GenesetName)
  set.seed(7)
  fromAll <- suppressMessages(resolvePValues(reversed, scores, exampleGmt(), nPerm = 100))
  set.seed(7)
  fromOne <- suppressMessages(resolvePValues(reversed, scores[, "reversed"], exampleGmt(),
                                             nPerm = 100))
  expect_identical(fromAll, fromOne)
  expect_true(any(!is.na(fromAll$Resolved.P.value)))
})

test_that("a gene-set file is read once for all contrasts", {
  oldPlan <- future::plan(future::sequential)
  on.exit(future::plan(oldPlan), add = TRUE)
  inputs <- list(contrastMatrix(), contrastList())
  reads <- new.env()
  suppressMessages(trace("readFileBytes",
                         bquote(assign("count", get("count", .(reads)) + 1L, envir = .(reads))),
                         print = FALSE, where = asNamespace("Korvanthelmic")))
  on.exit(suppressMessages(untrace("readFileBytes", where = asNamespace("Korvanthelmic"))),
          add = TRUE)
  for (scores in inputs) {
    reads$count <- 0L
    withr::with_seed(1, suppressMessages(RadaVivuRIRE(scores, exampleGmt(), nPerm = 10)))
    expect_identical(reads$count, 1L)
  }
})
