#' Enrichment plot of one gene set
#'
#' Draws the figure that goes with an enrichment score: the running sum of
#' the set along the ranked gene list, walked exactly as in
#' [RadaVivuRIRE()], with the rank of its extreme marked by a dashed line,
#' the extreme itself (the enrichment score) by a dotted one, and the
#' leading edge shaded; below it, a barcode of the ranks of the set's genes,
#' leading-edge genes in red (blue for a set at the bottom); and at the
#' bottom the ranked scores themselves. A grey dashed line through the three panels
#' marks where the scores cross 0.
#'
#' Given a row of the result of [RadaVivuRIRE()] instead of a name, the plot
#' names the set and shows its NES, p- and q-value (a one-tailed p-value of
#' 0 as the bound `<1/nPerm`, any other 0 as `0`: no permutation reached the
#' score), and walks the set as the analysis did: with its tails and its
#' weighting. A row whose `ES` differs from the walk's (scores, gene sets or
#' settings other than the analysis's) gets a warning.
#'
#' The plot draws inside the current figure region, so that `par(mfrow)`,
#' [layout()] and packages that arrange base plots compose it with others,
#' and it leaves [par()] as it found it. It reads well from about 480
#' pixels wide.
#'
#' @inheritParams RadaVivuRIRE
#' @param genesetName Name of the gene set, as in the first field of its line
#'   in `genesetFile` (the first set of that name is used), or one row of the
#'   data frame returned by [RadaVivuRIRE()] (where names repeat, the first
#'   set of that name with the row's size and `ES`).
#' @param weight,twoTailed The weighting and the tails of the walk, as in
#'   [RadaVivuRIRE()]. By default those of the analysis when `genesetName` is
#'   a row of its result; for a name, those of its default (weighted,
#'   two-tailed); for another data frame, weighted, and two-tailed exactly
#'   when it has a `Direction` column.
#' @param main Plot title; the set's name by default, followed by its
#'   contrast for a row of a result of several contrasts.
#' @param contrast For scores of several contrasts (a matrix or list, as
#'   [RadaVivuRIRE()] takes them), the name of the contrast whose scores are
#'   walked; a row of a result of several contrasts chooses its own.
#' @return Invisibly, a list with the numbers behind the plot:
#'   \describe{
#'     \item{`runningSum`}{the running sum after each gene, one value per
#'       gene of `geneScore` in decreasing order of score;}
#'     \item{`hits`}{the ranks of the set's genes in that order (genes with
#'       tied scores share a rank), sorted, one per gene of the set found in
#'       `geneScore`;}
#'     \item{`enrichmentScore`}{the extreme of the running sum, the observed
#'       enrichment score of the analysis;}
#'     \item{`peak`}{the rank at which the running sum reaches it (`NA` for
#'       a score of 0);}
#'     \item{`leadingEdge`}{the leading-edge genes, as [leadingEdge()]
#'       returns them.}
#'   }
#' @seealso [leadingEdge()]
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#'
#' # A set at the top of the list, then one at the bottom.
#' plotRunningSum(scores, gmt, result[result$GenesetName == "TOP_PLANTED_2", ])
#' drawn <- plotRunningSum(scores, gmt, result[result$GenesetName == "BOTTOM_PLANTED_2", ])
#' drawn$enrichmentScore
#' drawn$leadingEdge
#'
#' # Any set by name: two-tailed and weighted, as the default analysis walks
#' # it, or as asked.
#' plotRunningSum(scores, gmt, "RANDOM_01")
#' plotRunningSum(scores, gmt, "RANDOM_01", twoTailed = FALSE)
plotRunningSum <- function(geneScore, genesetFile, genesetName, weight = NULL,
                           twoTailed = NULL, main = NULL, contrast = NULL) {
  refuseMissing("geneScore", "genesetFile", "genesetName")
  twoTailed <- settingOf(twoTailed, genesetName, "twoTailed", twoTailedFor(genesetName))
  checkFlag(twoTailed, "twoTailed")
  weighted <- checkWeight(settingOf(weight, genesetName, "weight", TRUE))
  row <- NULL
  if (is.data.frame(genesetName)) {
    if (nrow(genesetName) == 0L) {
      refuse("`genesetName` is a result without rows: there is no gene set to plot.")
    }
    if (nrow(genesetName) != 1L ||
        !all(c("GenesetName", "NES", "Nominal.P.value", "FDR.Q.value") %in% names(genesetName))) {
      refuse("`genesetName` must be a set's name or one row of the result of ",
           "RadaVivuRIRE(), e.g. result[1, ].")
    }
    row <- genesetName
    genesetName <- row$GenesetName
  }
  if (is.factor(genesetName)) genesetName <- as.character(genesetName)
  if (!is.character(genesetName) || length(genesetName) != 1L || is.na(genesetName)) {
    refuse("`genesetName` must be a single gene-set name or one row of the result ",
         "of RadaVivuRIRE().")
  }
  geneScore <- checkGeneScore(contrastScoresFor(geneScore, contrast, row))
  contrast <- contrast %||% if ("Contrast" %in% names(row)) as.character(row$Contrast)
  index <- geneIndex(geneScore)
  sets <- genesetMembers(genesetFile, index)
  walk <- walkRows(geneScore, index, sets, genesetName, row, weighted, twoTailed,
                   "genesetFile")[[1L]]
  if (is.null(main)) {
    main <- if (is.null(contrast)) genesetName else paste0(genesetName, " (", contrast, ")")
  }
  drawEnrichment(geneScore, walk, main, row)
  invisible(list(runningSum = walk$runningSum, hits = walk$rank,
                 enrichmentScore = walk$enrichmentScore, peak = walk$peak,
                 leadingEdge = walk$leadingEdge))
}

# The three panels: running sum, barcode, ranked scores, sharing the x axis,
# stacked inside the current figure region by their plot regions alone.
drawEnrichment <- function(geneScore, walk, main, row) {
  n <- length(geneScore)
  xlim <- c(0.5, n + 0.5)
  sumColour <- "#1B7837"
  edgeColour <- edgeColourOf(walk$enrichmentScore)

  graphics::plot.new()
  restore <- graphics::par(xaxs = "i", las = 1, mgp = c(3, 0.7, 0), xpd = FALSE)
  on.exit(graphics::par(restore), add = TRUE)
  panels <- stackedPanels(top = 3.2, bottom = 3.6, left = 4.5, right = 1.5,
                          heights = c(3, 0.8, 1.7))
  on.exit(graphics::par(plt = panels$restore), add = TRUE)

  # Running sum, with the leading edge shaded and the extreme marked.
  # A set with as many entries as the list has genes has no misses to step
  # down by, and its sum and score may be infinite or undefined.
  values <- c(0, walk$runningSum, walk$enrichmentScore)
  ylim <- range(values[is.finite(values)])
  panels$use(1L, xlim, ylim)
  graphics::axis(2)
  # The axis title along the panel, shortened where the panel is short.
  ylab <- "Running enrichment score"
  if (graphics::strwidth(ylab, "inches") > panels$height(1L)) ylab <- "Running ES"
  graphics::title(ylab = ylab)
  if (!is.na(walk$peak)) {
    edge <- if (walk$enrichmentScore > 0) c(0.5, walk$peak + 0.5) else c(walk$peak + 0.5, n + 0.5)
    usr <- graphics::par("usr")
    graphics::rect(edge[1L], usr[3L], edge[2L], usr[4L],
                   col = grDevices::adjustcolor(edgeColour, alpha.f = 0.08), border = NA)
    graphics::abline(v = walk$peak, lty = 2, col = edgeColour)
  }
  crossing <- zeroCrossing(geneScore)
  markCrossing <- function() {
    if (!is.na(crossing)) graphics::abline(v = crossing, lty = 2, col = "grey45")
  }
  markCrossing()
  graphics::abline(h = 0, col = "grey50")
  if (is.finite(walk$enrichmentScore)) {
    graphics::abline(h = walk$enrichmentScore, lty = 3, col = "grey40")
  }
  graphics::lines(seq_len(n), walk$runningSum, col = sumColour, lwd = 2)
  graphics::box()
  # Titles centred on the panels, within the figure: the name shortened,
  # the numbers made smaller.
  room <- 0.96 * (graphics::par("pin")[1L] + 2 * 1.5 * graphics::par("csi"))
  titleCex <- 1.1 * graphics::par("cex")
  graphics::mtext(fitWidth(drawableText(main), room, titleCex, font = 2), side = 3, line = 1.7,
                  font = 2, cex = titleCex, at = mean(graphics::par("usr")[1:2]))
  label <- enrichmentLabel(walk, row)
  labelCex <- min(0.85 * graphics::par("cex"), room / graphics::strwidth(label, "inches", cex = 1))
  graphics::mtext(label, side = 3, line = 0.4, cex = labelCex)

  # Barcode of the set's ranks.
  panels$use(2L, xlim, c(0, 1))
  markCrossing()
  ranks <- unique(walk$rank)
  inEdge <- ranks %in% walk$rank[walk$leading]
  graphics::segments(ranks, 0, ranks, 1, col = ifelse(inEdge, edgeColour, "black"),
                     lwd = 0.8)
  graphics::box()

  # Ranked scores.
  scoreRange <- range(c(0, geneScore))
  panels$use(3L, xlim, scoreRange)
  graphics::axis(2, at = pretty(scoreRange, n = 3))
  graphics::title(ylab = "Score")
  rankAxis(n)
  graphics::title(xlab = "Rank in the ordered gene list", line = 2.4)
  graphics::polygon(c(1, seq_len(n), n), c(0, geneScore, 0), col = "grey65", border = NA)
  graphics::abline(h = 0, col = "grey50")
  markCrossing()
  graphics::box()
  if (!is.na(crossing)) {
    # On the wider side of the crossing, where the scores leave room: above
    # the negative scores to its right, below the positive ones to its left.
    # In a narrow panel the words go, then the number shrinks to fit.
    right <- crossing < n / 2
    usr <- graphics::par("usr")
    room <- if (right) usr[2L] - crossing else crossing - usr[1L]
    rank <- format(floor(crossing), big.mark = ",")
    note <- sprintf(" scores cross 0 after rank %s ", rank)
    width <- graphics::strwidth(note, cex = 0.85)
    if (width > room) {
      note <- sprintf(" 0 after %s ", rank)
      width <- graphics::strwidth(note, cex = 0.85)
    }
    graphics::text(crossing, usr[if (right) 4L else 3L], note,
                   adj = c(if (right) 0 else 1, if (right) 1.6 else -0.6),
                   cex = min(0.85, 0.85 * room / width), col = "grey30")
  }
}

enrichmentLabel <- function(walk, row) {
  label <- sprintf("ES %.3f", walk$enrichmentScore)
  if (!is.na(walk$peak)) {
    label <- paste0(label, sprintf(" at rank %s, %d leading-edge genes",
                                   format(walk$peak, big.mark = ","),
                                   length(unique(walk$field[walk$leading]))))
  }
  if (!is.null(row)) {
    label <- paste0(sprintf("NES %.3f, p %s, FDR q %s, ", row$NES,
                            significanceLabel(row$Nominal.P.value, pBound(row)),
                            significanceLabel(row$FDR.Q.value)),
                    label)
  }
  label
}
