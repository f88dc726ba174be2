#' Table plot of the strongest gene sets of a result
#'
#' Draws one row per gene set: its name, a barcode of where its genes fall
#' along the ranked gene list, its NES, nominal p-value and FDR q-value. The
#' sets shown are the `top` sets with the largest positive NES and the `top`
#' sets with the most negative NES in `result`, drawn in decreasing order of
#' NES, so that the table reads like the ranked list: sets at the top of the
#' list first, sets at the bottom last. In each barcode the set's
#' leading-edge genes are coloured (red for a positive NES, blue for a
#' negative one) and the dashed line marks where the scores cross 0.
#'
#' The barcode and the leading edge are walked with the tails and the
#' weighting of the analysis that produced `result`. A p- or q-value of 0
#' means that no permutation reached the set's score: a one-tailed p-value
#' of 0 is shown as the bound `<1/nPerm` (`<0.001` for 1,000 permutations),
#' any other 0 as `0`, with a note under the table.
#'
#' Base graphics: the plot fills the current figure region, so that
#' `par(mfrow)` and [layout()] compose it with other plots, and leaves
#' [par()] as it found it. It reads well on a PNG device 480 to 900 pixels
#' wide (allow 30 to 40 pixels per row) or on a PDF page; long set names
#' are shortened to fit.
#'
#' @param result The result of [RadaVivuRIRE()], or rows of it
#'   (`result[result$FDR.Q.value < 0.05, ]`).
#' @param geneScore The gene scores the analysis was run on (for a result of
#'   several contrasts, the matrix or list of their scores, or the chosen
#'   contrast's).
#' @param genesets The gene sets the analysis was run on, in any form that
#'   [RadaVivuRIRE()] takes as `genesetFile`.
#' @param top Largest number of sets shown on each side: up to `top` sets
#'   with a positive NES and up to `top` with a negative one; a whole number
#'   from 1.
#' @param main Title above the table; none by default.
#' @param contrast For a result of several contrasts, the name of the
#'   contrast whose sets are drawn (required when the result holds rows of
#'   more than one); `geneScore` may then be the matrix or list of all
#'   contrasts' scores, from which that contrast's are taken.
#' @return Invisibly, the rows of `result` that are drawn, from top to
#'   bottom, with one more column, `Ranks`: a list holding, per set, the
#'   sorted ranks of its genes in the ranked list (the barcode's lines;
#'   genes with tied scores share a rank).
#' @seealso [plotRunningSum()] for the enrichment plot of one set.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' shown <- plotEnrichmentTable(result, scores, gmt, top = 5)
#' shown[, c("GenesetName", "NES")]
plotEnrichmentTable <- function(result, geneScore, genesets, top = 10, main = NULL,
                                contrast = NULL) {
  refuseMissing("result", "geneScore", "genesets")
  checkResultTable(result)
  checkNumber(top, "top", whole = TRUE, lowest = 1)
  if (!is.null(main) && (!is.character(main) || length(main) != 1L)) {
    refuse("`main` must be a single title or NULL.")
  }
  result <- rowsOfContrast(result, contrast)
  geneScore <- checkGeneScore(contrastScoresFor(geneScore, contrast, result))
  shown <- result[strongestRows(result, top), ]
  ranks <- list()
  if (nrow(shown) > 0L) {
    settings <- analysisSettings(result)
    index <- geneIndex(geneScore)
    sets <- genesetMembers(genesets, index, "genesets")
    walks <- walkRows(geneScore, index, sets, shown$GenesetName, shown, settings$weight,
                      settings$twoTailed, "genesets")
    ranks <- lapply(walks, function(walk) unique(walk$rank))
    drawEnrichmentTable(geneScore, shown, walks, settings, main)
  } else {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No gene set to show: the result has no rows.")
  }
  shown$Ranks <- unname(ranks)
  invisible(shown)
}

# Row numbers of the `top` sets of each sign, most positive NES first and
# most negative last; among equal NES, the earlier row is chosen first.
strongestRows <- function(result, top) {
  up <- isUp(result)
  known <- !is.na(result$NES) & !is.na(up)
  upRows <- which(known & up)
  downRows <- which(known & !up)
  upRows <- utils::head(upRows[order(result$NES[upRows], decreasing = TRUE, method = "radix")], top)
  downRows <- utils::head(downRows[order(result$NES[downRows], method = "radix")], top)
  c(upRows, rev(downRows))
}

drawEnrichmentTable <- function(geneScore, shown, walks, settings, main) {
  n <- length(geneScore)
  k <- nrow(shown)

  graphics::plot.new()
  restore <- graphics::par(las = 1, xaxs = "i", yaxs = "i", mgp = c(2.2, 0.6, 0))
  on.exit(graphics::par(restore), add = TRUE)
  restorePlt <- graphics::par("plt")
  on.exit(graphics::par(plt = restorePlt), add = TRUE)

  # Text scales down with the rows' height, so that rows never overlap; the
  # columns are then as wide as their widest entry.
  figure <- graphics::par("fin")
  lineHeight <- graphics::par("csi")
  pColumn <- significanceLabel(shown$Nominal.P.value, pBound(settings))
  qColumn <- significanceLabel(shown$FDR.Q.value)
  notes <- c(if (any(pColumn == "0")) "p = 0: no permutation reached the set's score",
             if (any(qColumn == "0")) "q = 0: no null NES as extreme")
  header <- (if (is.null(main)) 1.6 else 3) * lineHeight
  footer <- (3.4 + 1.1 * length(notes)) * lineHeight
  rowHeight <- (figure[2L] - header - footer) / k
  cex <- max(0.5, min(1, rowHeight / (1.45 * lineHeight)))
  gap <- 0.15

  columns <- list(NES = sprintf("%.2f", shown$NES),
                  p = pColumn, q = qColumn)
  columnWidths <- function(cex) {
    vapply(names(columns), function(title) {
      max(graphics::strwidth(c(title, columns[[title]]), "inches", cex = cex))
    }, 0) + gap
  }
  # In a narrow figure the text shrinks too, so that the numbers take at
  # most a third of its width; the names take what the barcodes leave of
  # up to another third, and a figure too narrow for that is refused.
  cex <- max(0.5, min(cex, cex * figure[1L] / 3 / sum(columnWidths(cex))))
  columnWidth <- columnWidths(cex)
  nameRoom <- min(0.35 * figure[1L], figure[1L] - sum(columnWidth) - 0.2 - 0.3 * figure[1L])
  if (nameRoom < graphics::strwidth("Gene set", "inches", cex = cex, font = 2)) {
    refuse("the figure region is too small for this plot; enlarge the device or give it ",
           "a larger share of the page.")
  }
  setLabels <- fitWidth(drawableText(shown$GenesetName), nameRoom, cex)
  nameWidth <- max(graphics::strwidth(setLabels, "inches", cex = cex),
                   graphics::strwidth("Gene set", "inches", cex = cex, font = 2)) + gap
  graphics::par(plt = c(nameWidth + 0.1, figure[1L] - sum(columnWidth) - 0.1,
                        footer, figure[2L] - header) / rep(figure, each = 2L))
  graphics::plot.window(xlim = c(0.5, n + 0.5), ylim = c(k + 0.5, 0.5))

  # Inches to user units, from the plot region's edges.
  usr <- graphics::par("usr")
  inchX <- diff(usr[1:2]) / graphics::par("pin")[1L]
  inchY <- diff(usr[3:4]) / graphics::par("pin")[2L]
  left <- usr[1L] - (nameWidth + 0.05) * inchX
  right <- usr[2L] + sum(columnWidth) * inchX
  rows <- seq_len(k)

  striped <- rows[rows %% 2L == 0L]
  # A table of one row has no striped row.
  if (length(striped)) {
    graphics::rect(left, striped - 0.5, right, striped + 0.5, col = "grey93",
                   border = NA, xpd = NA)
  }
  crossing <- zeroCrossing(geneScore)
  if (!is.na(crossing)) graphics::abline(v = crossing, lty = 2, col = "grey45")
  for (i in rows) {
    walk <- walks[[i]]
    ranks <- unique(walk$rank)
    inEdge <- ranks %in% walk$rank[walk$leading]
    edgeColour <- edgeColourOf(shown$NES[i])
    graphics::segments(ranks, i - 0.36, ranks, i + 0.36, lwd = 1, lend = 1,
                       col = ifelse(inEdge, edgeColour, "grey35"))
  }
  downFrom <- match(TRUE, shown$NES < 0)
  if (!is.na(downFrom) && downFrom > 1L) {
    graphics::segments(left, downFrom - 0.5, right, downFrom - 0.5, col = "grey45", xpd = NA)
  }
  graphics::box(col = "grey60")

  graphics::text(usr[1L] - gap / 2 * inchX, rows, setLabels, adj = c(1, 0.5), cex = cex, xpd = NA)
  columnRight <- usr[2L] + cumsum(columnWidth) * inchX
  titleY <- usr[4L] + 0.45 * lineHeight * inchY
  for (j in seq_along(columns)) {
    graphics::text(columnRight[j], rows, columns[[j]], adj = c(1, 0.5), cex = cex, xpd = NA)
    graphics::text(columnRight[j], titleY, names(columns)[j], adj = c(1, 0), cex = cex,
                   font = 2, xpd = NA)
  }
  graphics::text(usr[1L] - gap / 2 * inchX, titleY, "Gene set", adj = c(1, 0), cex = cex,
                 font = 2, xpd = NA)
  # The captions of the two ends, shortened where the barcodes are narrow,
  # and the crossing's label only where it clears both.
  width <- function(text) graphics::strwidth(text, cex = cex * 0.9)
  span <- usr[2L] - usr[1L]
  captions <- list(c("Highest scores", "Lowest scores"), c("Highest", "Lowest"), NULL)
  fits <- vapply(captions, function(pair) is.null(pair) || sum(width(pair)) + width("  0  ") < span, NA)
  caption <- captions[[which(fits)[1L]]]
  if (!is.null(caption)) {
    graphics::text(usr[1L], titleY, caption[1L], adj = c(0, 0), cex = cex * 0.9, xpd = NA)
    graphics::text(usr[2L], titleY, caption[2L], adj = c(1, 0), cex = cex * 0.9, xpd = NA)
  }
  if (!is.na(crossing)) {
    clear <- crossing - width("0") > usr[1L] + width(paste0(caption[1L], " ")) &&
      crossing + width("0") < usr[2L] - width(paste0(" ", caption[2L]))
    if (clear) graphics::text(crossing, titleY, "0", adj = c(0.5, 0), cex = cex * 0.9, xpd = NA)
  }

  rankAxis(n, cex.axis = cex * 0.9, col = "grey60")
  graphics::title(xlab = "Rank in the ordered gene list", cex.lab = cex)
  if (length(notes)) {
    noteCex <- min(cex * 0.8, 0.95 * figure[1L] /
                     max(graphics::strwidth(notes, "inches", cex = 1)))
    for (i in seq_along(notes)) {
      graphics::mtext(notes[i], side = 1, line = 3.4 + 1.1 * (i - 1L), adj = 1, cex = noteCex,
                      col = "grey30", outer = FALSE, at = usr[2L] + sum(columnWidth) * inchX)
    }
  }
  if (!is.null(main)) {
    graphics::title(main = drawableText(main), line = 2, cex.main = 1.1)
  }
}

