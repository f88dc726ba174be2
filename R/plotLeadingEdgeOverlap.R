#' Heatmap of the leading-edge overlaps of the strongest gene sets
#'
#' Draws, for the `top` strongest reported sets (the first `top` rows of
#' `result` with an FDR q-value of at most `fdrCutoff`; for a result of
#' [RadaVivuRIRE()], the most significant), the pairwise overlaps of their
#' leading edges as a matrix of cells: darker cells share more of their
#' leading-edge genes. The sets run from the strongest at the top left,
#' named on both axes beside a mark of their direction (red for a positive
#' NES, blue for a negative one); each cell holds its overlap where the
#' cells are large enough to print it. Blocks of dark cells are sets that
#' [collapseGenesets()] would group.
#'
#' The overlap is measured as in [collapseGenesets()]: the overlap
#' coefficient |A and B| / min(|A|, |B|) of the two leading edges, or their
#' Jaccard index. A set with an empty leading edge overlaps nothing, itself
#' included; its cells are left blank.
#'
#' Base graphics: the plot fills the current figure region, so that
#' `par(mfrow)` and [layout()] compose it with other plots, and leaves
#' [par()] as it found it. It reads well on a PNG device of 600 to 900
#' pixels a side for up to 30 sets; long set names are shortened to fit.
#'
#' @param result The result of [RadaVivuRIRE()], or rows of it; of a result of
#'   several contrasts, the rows of one contrast
#'   (`result[result$Contrast == "day1", ]`).
#' @param top Largest number of sets drawn; a whole number from 1.
#' @param fdrCutoff Only sets with an FDR q-value of at most this are drawn.
#' @param measure `"overlap"` (the overlap coefficient) or `"jaccard"`.
#' @param main Title above the plot; none by default.
#' @return Invisibly, the matrix of overlaps of the sets drawn, with their
#'   names as row and column names, in the order drawn (NA for pairs with an
#'   empty leading edge).
#' @seealso [collapseGenesets()] to group the sets whose leading edges
#'   overlap.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' overlaps <- plotLeadingEdgeOverlap(result, top = 10)
#' round(overlaps, 2)
plotLeadingEdgeOverlap <- function(result, top = 20, fdrCutoff = 0.25,
                                   measure = c("overlap", "jaccard"), main = NULL) {
  refuseMissing("result")
  # Sets of different contrasts are not to be compared or mixed here.
  rowsOfContrast(result, NULL, byArgument = FALSE)
  checkResultTable(result)
  checkNumber(top, "top", whole = TRUE, lowest = 1)
  checkNumber(fdrCutoff, "fdrCutoff", lowest = 0)
  measure <- checkMeasure(measure)
  if (!is.null(main) && (!is.character(main) || length(main) != 1L)) {
    refuse("`main` must be a single title or NULL.")
  }
  q <- result$FDR.Q.value
  rows <- utils::head(which(!is.na(q) & q <= fdrCutoff), top)
  names <- as.character(result$GenesetName[rows])
  overlaps <- overlapMatrix(distinctEdges(result$LeadingEdge[rows]), measure)
  dimnames(overlaps) <- list(names, names)
  if (length(rows) > 0L) {
    drawOverlaps(overlaps, result$NES[rows], measure, main)
  } else {
    graphics::plot.new()
    graphics::text(0.5, 0.5, paste("No gene set to show: no row has q <=", fdrCutoff))
  }
  invisible(overlaps)
}

# Pairwise overlaps of leading edges (distinct genes) from a gene-by-set
# incidence matrix: crossprod() gives the shared counts of all pairs.
overlapMatrix <- function(edges, measure) {
  n <- length(edges)
  genes <- unlist(edges, use.names = FALSE)
  universe <- unique(genes)
  incidence <- matrix(0, length(universe), n)
  incidence[cbind(match(genes, universe), rep.int(seq_len(n), lengths(edges)))] <- 1
  shared <- crossprod(incidence)
  size <- lengths(edges)
  value <- overlapValue(shared, rep(size, n), rep(size, each = n), measure)
  value[!is.finite(value)] <- NA_real_
  matrix(value, n, n)
}

drawOverlaps <- function(overlaps, nes, measure, main) {
  k <- nrow(overlaps)
  graphics::plot.new()
  restorePlt <- graphics::par("plt")
  on.exit(graphics::par(plt = restorePlt), add = TRUE)

  figure <- graphics::par("fin")
  lineHeight <- graphics::par("csi")
  header <- (if (is.null(main)) 0.6 else 2.4) * lineHeight
  keyWidth <- 7 * lineHeight
  # Names take up to a third of the figure's width; cells are square, as
  # large as the rest allows, and the text scales with them. The cells are
  # sized once for names of the largest width and once more for the names'
  # width once shortened, which is often less.
  nameRoom <- min(figure[1L], figure[2L]) / 3
  cellSize <- function(names) {
    min((figure[1L] - names - keyWidth) / k, (figure[2L] - names - header) / k)
  }
  textSize <- function(cell) max(0.45, min(1, cell / (1.3 * lineHeight)))
  cell <- cellSize(nameRoom)
  if (cell <= 0) {
    refuse("the figure region is too small for this plot; enlarge the device or give it ",
           "a larger share of the page.")
  }
  cex <- textSize(cell)
  mark <- 0.7 * lineHeight * cex
  labels <- fitWidth(drawableText(rownames(overlaps)), nameRoom - mark - 0.15, cex)
  nameWidth <- max(graphics::strwidth(labels, "inches", cex = cex)) + mark + 0.15
  cell <- cellSize(nameWidth)
  side <- cell * k
  left <- nameWidth + max(0, (figure[1L] - nameWidth - side - keyWidth) / 2)
  top <- figure[2L] - header - max(0, (figure[2L] - header - side - nameWidth) / 2)
  graphics::par(plt = c(left, left + side, top - side, top) / rep(figure, each = 2L))
  graphics::plot.window(xlim = c(0.5, k + 0.5), ylim = c(k + 0.5, 0.5), xaxs = "i", yaxs = "i")

  palette <- grDevices::hcl.colors(100L, "YlOrRd", rev = TRUE)
  graphics::image(seq_len(k), seq_len(k), overlaps, zlim = c(0, 1), col = palette,
                  add = TRUE, useRaster = FALSE)
  graphics::abline(h = seq_len(k + 1L) - 0.5, v = seq_len(k + 1L) - 0.5, col = "white",
                   lwd = 1)
  graphics::box(col = "grey60")

  usr <- graphics::par("usr")
  inchX <- diff(usr[1:2]) / graphics::par("pin")[1L]
  inchY <- abs(diff(usr[3:4])) / graphics::par("pin")[2L]
  # Cell values where two digits fit with room to spare.
  cellCex <- min(0.9 * cex, 0.7 * cell / graphics::strwidth("0.00", "inches"),
                 0.45 * cell / graphics::strheight("0", "inches"))
  if (cellCex >= 0.5) {
    shown <- !is.na(overlaps)
    at <- which(shown, arr.ind = TRUE)
    value <- overlaps[shown]
    graphics::text(at[, 1L], at[, 2L], sprintf("%.2f", value), cex = cellCex,
                   col = ifelse(value > 0.55, "white", "grey15"))
  }

  # Names on the left and, turned, below, each after a mark of its direction.
  colours <- vapply(nes, function(x) if (is.na(x)) "grey60" else edgeColourOf(x), "")
  markX <- usr[1L] - (0.05 + mark / 2) * inchX
  graphics::rect(markX - mark / 2 * inchX, seq_len(k) - mark / 2 * inchY,
                 markX + mark / 2 * inchX, seq_len(k) + mark / 2 * inchY,
                 col = colours, border = NA, xpd = NA)
  graphics::text(usr[1L] - (0.1 + mark) * inchX, seq_len(k), labels, adj = c(1, 0.5),
                 cex = cex, xpd = NA)
  markY <- usr[3L] + (0.05 + mark / 2) * inchY
  graphics::rect(seq_len(k) - mark / 2 * inchX, markY - mark / 2 * inchY,
                 seq_len(k) + mark / 2 * inchX, markY + mark / 2 * inchY,
                 col = colours, border = NA, xpd = NA)
  graphics::text(seq_len(k), usr[3L] + (0.1 + mark) * inchY, labels, adj = c(1, 0.5),
                 srt = 90, cex = cex, xpd = NA)

  # The colour key: a bar from 0 to 1 right of the matrix.
  keyLeft <- usr[2L] + 1.2 * lineHeight * inchX
  keyRight <- keyLeft + 0.9 * lineHeight * inchX
  keyTop <- 0.5
  keyBottom <- 0.5 + min(k, max(k * 0.6, 4 * lineHeight / cell))
  levels <- seq(0, 1, length.out = length(palette) + 1L)
  edges <- keyBottom + (keyTop - keyBottom) * levels
  graphics::rect(keyLeft, edges[-length(edges)], keyRight, edges[-1L], col = palette,
                 border = NA, xpd = NA)
  graphics::rect(keyLeft, keyBottom, keyRight, keyTop, border = "grey60", xpd = NA)
  ticks <- c(0, 0.25, 0.5, 0.75, 1)
  tickY <- keyBottom + (keyTop - keyBottom) * ticks
  keyCex <- max(0.6, cex * 0.85)
  graphics::segments(keyRight, tickY, keyRight + 0.3 * lineHeight * inchX, tickY,
                     col = "grey40", xpd = NA)
  graphics::text(keyRight + 0.45 * lineHeight * inchX, tickY, format(ticks), adj = c(0, 0.5),
                 cex = keyCex, xpd = NA)
  title <- if (measure == "overlap") c("Overlap", "coefficient") else c("Jaccard", "index")
  graphics::text(keyLeft, keyBottom + c(0.9, 2) * lineHeight * keyCex * inchY, title,
                 adj = c(0, 0.5), cex = keyCex, xpd = NA)

  if (!is.null(main)) {
    graphics::text(mean(usr[1:2]), usr[4L] - 1.2 * lineHeight * inchY, drawableText(main),
                   cex = 1.1, font = 2, xpd = NA)
  }
}
