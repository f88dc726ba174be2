# Grouping reported sets by their leading edges, and the heatmap of the
# leading-edge overlaps of the strongest sets.

# A two-tailed result made by hand, rows in the order given: set names,
# directions (+1 up, -1 down), q-values and leading edges.
edgeResult <- function(names, sign, q, edges) {
  table <- data.frame(GenesetName = names, Size = lengths(edges), NES = 2 * sign,
                      Nominal.P.value = q / 2, FDR.Q.value = q,
                      Direction = ifelse(sign > 0, "UP", "DOWN"), ES = sign / 2)
  table$LeadingEdge <- unname(edges)
  table$padj <- q
  structure(table, class = c("KorvanthelmicResult", "data.frame"), twoTailed = TRUE,
            weight = TRUE, nPerm = 1000L, minGenesetSize = 1L, maxGenesetSize = 500L,
            fdrCutoff = 1, setCounts = c(tested = length(names), up = 0L, down = 0L))
}

genes <- function(...) paste0("G", c(...))

# A: six genes; B nested in A; C as B but down; D apart from A; E shares
# exactly half of D; F has an empty leading edge; G shares half of A and
# half of D; H is as A but not reported; I is nested in C and names one
# gene twice, which counts once.
handResult <- function() {
  edgeResult(names = LETTERS[1:9], sign = c(1, 1, -1, 1, 1, 1, 1, 1, -1),
             q = c(0.001, 0.002, 0.003, 0.01, 0.02, 0.03, 0.04, 0.5, 0.1),
             edges = list(genes(1:6), genes(1:3), genes(1:3), genes(7:10),
                          genes(7, 8, 20, 21), character(), genes(1, 7), genes(1:6),
                          genes(1, 2, 2)))
}

# The grouping written out plainly: every pair compared with intersect().
plainGrouping <- function(result, minOverlap, fdrCutoff, measure) {
  taking <- which(result$FDR.Q.value <= fdrCutoff)
  kept <- integer()
  by <- rep(NA_integer_, nrow(result))
  for (i in taking) {
    a <- unique(result$LeadingEdge[[i]])
    for (j in kept) {
      b <- unique(result$LeadingEdge[[j]])
      shared <- length(intersect(a, b))
      value <- if (measure == "overlap") shared / min(length(a), length(b)) else
        shared / length(union(a, b))
      if (result$Direction[i] == result$Direction[j] && !is.nan(value) &&
          value >= minOverlap) {
        by[i] <- j
        break
      }
    }
    if (is.na(by[i])) kept <- c(kept, i)
  }
  result$GenesetName[by]
}

test_that("collapseGenesets keeps the strongest set of each group, by direction", {
  cases <- list(
    list(minOverlap = 0.5, measure = "overlap",
         by = c(NA, "A", NA, NA, "D", NA, "A", NA, "C"),
         size = c(3L, 3L, 2L, 2L, 2L, 1L, 3L, NA, 2L)),
    list(minOverlap = 0.51, measure = "overlap",
         by = c(NA, "A", NA, NA, NA, NA, NA, NA, "C"),
         size = c(2L, 2L, 2L, 1L, 1L, 1L, 1L, NA, 2L)),
    list(minOverlap = 1, measure = "overlap",
         by = c(NA, "A", NA, NA, NA, NA, NA, NA, "C"),
         size = c(2L, 2L, 2L, 1L, 1L, 1L, 1L, NA, 2L)),
    list(minOverlap = 0.5, measure = "jaccard",
         by = c(NA, "A", NA, NA, NA, NA, NA, NA, "C"),
         size = c(2L, 2L, 2L, 1L, 1L, 1L, 1L, NA, 2L)),
    list(minOverlap = 0.7, measure = "jaccard",
         by = rep(NA_character_, 9L), size = c(rep(1L, 7L), NA, 1L))
  )
  result <- handResult()
  for (case in cases) {
    label <- paste(case$measure, case$minOverlap)
    collapsed <- collapseGenesets(result, minOverlap = case$minOverlap, measure = case$measure)
    expect_identical(collapsed$RepresentedBy, case$by, label = label)
    expect_identical(collapsed$Collapsed, !is.na(case$by), label = label)
    expect_identical(collapsed$GroupSize, case$size, label = label)
    expect_identical(collapsed$RepresentedBy,
                     plainGrouping(result, case$minOverlap, 0.25, case$measure), label = label)
    # The table is the result's, with three more columns; dropping the
    # collapsed rows leaves a result.
    expect_identical(collapsed[names(result)], result[names(result)], label = label)
    expect_identical(attributes(collapsed)[setdiff(names(attributes(result)), "names")],
                     attributes(result)[setdiff(names(attributes(result)), "names")],
                     label = label)
    view <- collapsed[!collapsed$Collapsed, ]
    expect_s3_class(view, "KorvanthelmicResult")
    expect_identical(view$GenesetName, result$GenesetName[is.na(case$by)], label = label)
  }
  # The cutoff decides which sets take part: with H reported, B joins A and
  # H joins A too, while I, below H, still joins C.
  wide <- collapseGenesets(result, fdrCutoff = 0.5)
  expect_identical(wide$RepresentedBy, c(NA, "A", NA, NA, "D", NA, "A", "A", "C"))
  expect_identical(wide$GroupSize[1L], 4L)
})

test_that("collapseGenesets groups random sets as the pairwise comparison does", {
  set.seed(11)
  for (trial in 1:4) {
    n <- 80L
    edges <- lapply(seq_len(n), function(i) {
      sample(genes(1:25), sample(0:10, 1L))
    })
    result <- edgeResult(paste0("S", seq_len(n)), sample(c(-1, 1), n, TRUE),
                         sort(stats::runif(n, 0, 0.4)), edges)
    for (measure in c("overlap", "jaccard")) {
      for (minOverlap in c(0.3, 0.6)) {
        collapsed <- collapseGenesets(result, minOverlap, measure = measure)
        expect_identical(collapsed$RepresentedBy,
                         plainGrouping(result, minOverlap, 0.25, measure),
                         label = paste(trial, measure, minOverlap))
      }
    }
  }
})

test_that("collapseGenesets takes a result without reported rows, and refuses bad arguments", {
  result <- handResult()
  for (rows in list(integer(), 8L)) {
    collapsed <- collapseGenesets(result[rows, ])
    expect_identical(collapsed$Collapsed, rep(FALSE, length(rows)))
    expect_identical(collapsed$RepresentedBy, rep(NA_character_, length(rows)))
    expect_identical(collapsed$GroupSize, rep(NA_integer_, length(rows)))
    expect_s3_class(collapsed, "KorvanthelmicResult")
  }
  refusals <- list(
    list(quote(collapseGenesets(result, minOverlap = 0)), "minOverlap"),
    list(quote(collapseGenesets(result, minOverlap = 1.5)), "minOverlap"),
    list(quote(collapseGenesets(result, minOverlap = "half")), "minOverlap"),
    list(quote(collapseGenesets(result, fdrCutoff = -1)), "fdrCutoff"),
    list(quote(collapseGenesets(result, measure = "cosine")), "measure"),
    list(quote(collapseGenesets(as.data.frame(result))), "result of RadaVivuRIRE"),
    list(quote(collapseGenesets()), "missing"),
    list(quote(plotLeadingEdgeOverlap(result, top = 0)), "top"),
    list(quote(plotLeadingEdgeOverlap(result, measure = "dice")), "measure")
  )
  for (refusal in refusals) {
    error <- catchError(eval(refusal[[1L]]))
    expect_s3_class(error, "error")
    expect_match(conditionMessage(error), refusal[[2L]], fixed = TRUE,
                 label = deparse(refusal[[1L]]))
    expect_identical(conditionCall(error), refusal[[1L]])
  }
})

test_that("plotLeadingEdgeOverlap returns the overlaps it draws and leaves par() alone", {
  skip_if_not(capabilities("png"))
  result <- handResult()
  plain <- function(rows, measure) {
    edges <- lapply(result$LeadingEdge[rows], unique)
    value <- outer(seq_along(rows), seq_along(rows), Vectorize(function(i, j) {
      shared <- length(intersect(edges[[i]], edges[[j]]))
      if (measure == "overlap") shared / min(length(edges[[i]]), length(edges[[j]])) else
        shared / length(union(edges[[i]], edges[[j]]))
    }))
    value[is.nan(value)] <- NA
    dimnames(value) <- list(result$GenesetName[rows], result$GenesetName[rows])
    value
  }
  cases <- list(
    list(top = 20, measure = "overlap", rows = c(1:7, 9L)),
    list(top = 3, measure = "jaccard", rows = 1:3),
    list(top = 1, measure = "overlap", rows = 1L)
  )
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 900)
  graphics::par(mfrow = c(1, 2))
  before <- graphics::par(no.readonly = TRUE)
  moved <- c("mfg", "fig", "usr", "page", "xaxp", "yaxp", "fin", "pin")
  for (case in cases) {
    drawn <- withVisible(plotLeadingEdgeOverlap(result, case$top, measure = case$measure))
    expect_false(drawn$visible)
    expect_equal(drawn$value, plain(case$rows, case$measure), label = case$measure)
    after <- graphics::par(no.readonly = TRUE)
    expect_identical(after[setdiff(names(before), moved)], before[setdiff(names(before), moved)])
  }
  # Each plot took one figure of the two.
  expect_identical(graphics::par("mfg")[1:2], c(1L, 1L))
  plotLeadingEdgeOverlap(result, main = "Leading edges")
  expect_identical(graphics::par("mfg")[1:2], c(1L, 2L))
  grDevices::dev.off()
  expect_gt(file.size(file), 5000)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  empty <- plotLeadingEdgeOverlap(result[8L, ])
  expect_identical(dim(empty), c(0L, 0L))
})
