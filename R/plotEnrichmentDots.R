#' Dot plot of the strongest gene sets across contrasts
#'
#' Draws a grid with the gene sets as rows and the contrasts as columns:
#' one dot per set and contrast, its colour the set's NES in that contrast
#' (blue for negative, white at 0, red for positive, on a scale symmetric
#' about 0 up to the largest |NES| shown) and its size the FDR q-value
#' (larger for smaller q: the dot's area grows with -log10 q, capped at
#' `qFloor`, so that q-values of 0 and up to `qFloor` are drawn alike). A set
#' not tested in a contrast (its size outside the bounds there) has no dot,
#' only a small grey cross.
#'
#' The sets shown are the `top` strongest over all contrasts: each set is
#' ranked by its smallest q-value in any contrast, ties by its largest
#' |NES| in any contrast, and the first `top` are drawn, ordered from the
#' highest mean NES over the contrasts (top) to the lowest (bottom), so
#' that sets enriched at the top of the ranked lists come first. Sets are
#' told apart by `GenesetName`. The columns are the contrasts that the
#' rows given hold, in the order of the analysis (a contrast left without
#' rows by `fdrCutoff` or by the selection of rows has no column).
#'
#' Base graphics: the plot fills the current figure region, so that
#' `par(mfrow)` and [layout()] compose it with other plots, and leaves
#' [par()] as it found it. Long set and contrast names are shortened to
#' fit. It reads well on a PNG device about 900 pixels wide for up to 30 to
#' 40 contrasts (allow about 30 pixels per set in height).
#'
#' @param result The result of [RadaVivuRIRE()] for several contrasts (a
#'   result of one contrast is drawn as a single column), or rows of it.
#' @param top Number of sets shown, a whole number from 1.
#' @param qFloor The q-value from which dots are drawn at their largest, a
#'   number above 0 and below 0.25.
#' @param main Title above the plot; none by default.
#' @return Invisibly, a list of two matrices with the shown sets as rows
#'   (top to bottom) and the contrasts as columns: `NES` and `q` (the FDR
#'   q-values), `NA` where a set was not tested.
#' @seealso [plotEnrichmentTable()] for the sets of one contrast with their
#'   barcodes.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(2)
#' contrasts <- sapply(1:6, function(k) scores * cos(k / 2) +
#'                       rnorm(length(scores), sd = 0.5))
#' dimnames(contrasts) <- list(names(scores), paste0("day", 1:6))
#' if (requireNamespace("future.apply", quietly = TRUE) &&
#'     requireNamespace("progressr", quietly = TRUE)) {
#'   set.seed(1)
#'   result <- RadaVivuRIRE(contrasts, gmt, nPerm = 200)
#'   shown <- plotEnrichmentDots(result, top = 12)
#'   print(round(shown$NES, 2))
#' }
plotEnrichmentDots <- function(result, top = 10, qFloor = 0.001, main = NULL) {
  refuseMissing("result")
  checkResultTable(result)
  checkNumber(top, "top", whole = TRUE, lowest = 1)
  checkNumber(qFloor, "qFloor", lowest = 0)
  if (qFloor <= 0 || qFloor >= 0.25) refuse("`qFloor` must lie above 0 and below 0.25.")
  if (!is.null(main) && (!is.character(main) || length(main) != 1L)) {
    refuse("`main` must be a single title or NULL.")
  }
  contrastOf <- if ("Contrast" %in% names(result)) as.character(result$Contrast) else
    rep("result", nrow(result))
  # The contrasts of the rows given, in the order of the analysis.
  contrasts <- unique(c(resultContrasts(result), contrastOf))
  contrasts <- contrasts[contrasts %in% contrastOf]
  known <- !is.na(result$NES)
  setNames <- unique(as.character(result$GenesetName[known]))
  grid <- function(values) {
    m <- matrix(NA_real_, length(setNames), length(contrasts),
                dimnames = list(setNames, contrasts))
    # The first row of a set in a contrast stands for it.
    first <- known & !duplicated(data.frame(contrastOf, result$GenesetName))
    m[cbind(match(result$GenesetName[first], setNames), match(contrastOf[first], contrasts))] <-
      values[first]
    m
  }
  nes <- grid(result$NES)
  q <- grid(result$FDR.Q.value)
  if (length(setNames) == 0L) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "No gene set to show: the result has no rows.")
    return(invisible(list(NES = nes, q = q)))
  }
  best <- apply(q, 1L, function(x) suppressWarnings(min(x, na.rm = TRUE)))
  strongest <- apply(abs(nes), 1L, function(x) suppressWarnings(max(x, na.rm = TRUE)))
  chosen <- utils::head(order(best, -strongest, method = "radix"), top)
  level <- rowMeans(nes[chosen, , drop = FALSE], na.rm = TRUE)
  chosen <- chosen[order(-level, method = "radix")]
  nes <- nes[chosen, , drop = FALSE]
  q <- q[chosen, , drop = FALSE]
  drawEnrichmentDots(nes, q, qFloor, main)
  invisible(list(NES = nes, q = q))
}

# The dot grid of `nes` and `q` (sets by contrasts) in the current figure
# region, the colour scale and the size key to its right.
drawEnrichmentDots <- function(nes, q, qFloor, main) {
  sets <- nrow(nes)
  contrasts <- ncol(nes)
  graphics::plot.new()
  restore <- graphics::par(xaxs = "i", yaxs = "i", xpd = NA, las = 1)
  on.exit(graphics::par(restore), add = TRUE)
  restorePlt <- graphics::par("plt")
  on.exit(graphics::par(plt = restorePlt), add = TRUE)

  figure <- graphics::par("fin")
  line <- graphics::par("csi")
  keyWidth <- 1.7
  header <- (if (is.null(main)) 0.6 else 2.2) * line
  # Text shrinks with the cells, so that labels never overlap.
  cell <- min((figure[1L] - keyWidth - 0.3 * figure[1L]) / contrasts,
              (figure[2L] - header - 0.25 * figure[2L]) / sets)
  cex <- max(0.45, min(1, cell / (1.25 * line)))
  setLabels <- fitWidth(drawableText(rownames(nes)), 0.38 * figure[1L], cex)
  contrastLabels <- fitWidth(drawableText(colnames(nes)), 0.25 * figure[2L], cex)
  left <- max(graphics::strwidth(setLabels, "inches", cex = cex)) + 0.15
  bottom <- max(graphics::strwidth(contrastLabels, "inches", cex = cex)) + 0.15
  # Square cells, as large as the region allows, the grid centred in what
  # the labels and key leave.
  cell <- min((figure[1L] - left - keyWidth - 0.1) / contrasts,
              (figure[2L] - bottom - header) / sets, 0.45)
  if (cell <= 0) {
    refuse("the figure region is too small for this plot; enlarge the device or give it ",
           "a larger share of the page.")
  }
  width <- cell * contrasts
  height <- cell * sets
  x0 <- left + max(0, (figure[1L] - left - keyWidth - 0.1 - width) / 2)
  y0 <- bottom + max(0, (figure[2L] - bottom - header - height) / 2)
  graphics::par(plt = c(x0, x0 + width, y0, y0 + height) / rep(figure, each = 2L))
  graphics::plot.window(xlim = c(0.5, contrasts + 0.5), ylim = c(sets + 0.5, 0.5))
  usr <- graphics::par("usr")
  perInch <- contrasts / width

  graphics::rect(0.5, seq_len(sets)[c(FALSE, TRUE)] - 0.5, contrasts + 0.5,
                 seq_len(sets)[c(FALSE, TRUE)] + 0.5, col = "grey95", border = NA)
  graphics::abline(v = seq_len(contrasts), h = seq_len(sets), col = "grey85", lwd = 0.6,
                   xpd = FALSE)
  limit <- max(abs(nes), na.rm = TRUE)
  if (!is.finite(limit) || limit == 0) limit <- 1
  palette <- grDevices::colorRampPalette(c("#2166AC", "#92C5DE", "#F7F7F7", "#F4A582",
                                           "#B2182B"))(101)
  colourOf <- function(x) palette[round((pmax(-limit, pmin(limit, x)) / limit + 1) * 50) + 1]
  # q-values are not capped at 1; from 1 up they all get the smallest dot.
  strength <- function(q) pmax(0, -log10(pmax(q, qFloor)) / -log10(qFloor))
  # Dot area grows with -log10 q; the largest fills 86% of the cell.
  radiusOf <- function(q) 0.43 * sqrt(0.06 + 0.94 * strength(q))
  at <- which(!is.na(nes) & !is.na(q), arr.ind = TRUE)
  if (nrow(at)) {
    graphics::symbols(at[, 2L], at[, 1L], circles = radiusOf(q[at]), inches = FALSE,
                      add = TRUE, bg = colourOf(nes[at]), fg = "grey25", lwd = 0.7)
  }
  missing <- which(is.na(nes) | is.na(q), arr.ind = TRUE)
  if (nrow(missing)) {
    graphics::points(missing[, 2L], missing[, 1L], pch = 4, col = "grey60", cex = 0.5 * cex)
  }
  graphics::box(col = "grey60")
  graphics::text(usr[1L] - 0.08 * perInch, seq_len(sets), setLabels, adj = c(1, 0.5), cex = cex)
  graphics::text(seq_len(contrasts), usr[3L] + 0.08 * perInch, contrastLabels, srt = 90,
                 adj = c(1, 0.5), cex = cex)
  if (!is.null(main)) {
    graphics::text(mean(usr[1:2]), usr[4L] - 1.1 * line * perInch, drawableText(main),
                   font = 2, cex = 1.1, adj = c(0.5, 0.5))
  }

  # The key: the colour scale, then the dot sizes, right of the grid.
  keyCex <- max(0.6, min(0.9, cex))
  keyLeft <- usr[2L] + 0.3 * perInch
  barWidth <- 0.22 * perInch
  barHeight <- min(1.8, 0.45 * figure[2L]) * perInch
  # The y axis runs down the sets: larger values lie lower.
  barTop <- usr[4L] + 0.3 * perInch
  steps <- seq(limit, -limit, length.out = 101)
  edges <- barTop + seq(0, barHeight, length.out = 102)
  graphics::text(keyLeft, barTop - 0.12 * perInch, "NES", adj = c(0, 0), cex = keyCex, font = 2)
  graphics::rect(keyLeft, edges[-102], keyLeft + barWidth, edges[-1], col = colourOf(steps),
                 border = NA)
  graphics::rect(keyLeft, barTop, keyLeft + barWidth, barTop + barHeight, border = "grey40")
  ticks <- c(limit, 0, -limit)
  tickAt <- barTop + (limit - ticks) / (2 * limit) * barHeight
  graphics::segments(keyLeft + barWidth, tickAt, keyLeft + barWidth + 0.05 * perInch, tickAt,
                     col = "grey40")
  graphics::text(keyLeft + barWidth + 0.08 * perInch, tickAt, sprintf("%.2f", ticks),
                 adj = c(0, 0.5), cex = keyCex)

  sizes <- c(0.25, 0.05, 0.01, qFloor)
  sizes <- unique(sizes[sizes >= qFloor])
  labels <- c(paste("q =", format(sizes[-length(sizes)])),
              paste("q \u2264", format(qFloor)))
  if (!l10n_info()[["UTF-8"]]) labels[length(labels)] <- paste("q <=", format(qFloor))
  # The key's dots are the grid's own sizes.
  keyCell <- cell
  sizeTop <- barTop + barHeight + 0.55 * perInch
  graphics::text(keyLeft, sizeTop - 0.12 * perInch, "FDR q", adj = c(0, 0), cex = keyCex,
                 font = 2)
  y <- sizeTop + (seq_along(sizes) - 0.5) * max(keyCell, 0.22) * perInch
  graphics::symbols(rep(keyLeft + keyCell / 2 * perInch, length(sizes)), y,
                    circles = radiusOf(sizes) * keyCell / cell, inches = FALSE, add = TRUE,
                    bg = "grey70", fg = "grey25", lwd = 0.7)
  graphics::text(keyLeft + (keyCell + 0.08) * perInch, y, labels, adj = c(0, 0.5), cex = keyCex)
  if (nrow(missing)) {
    yMissing <- y[length(y)] + max(keyCell, 0.22) * perInch
    graphics::points(keyLeft + keyCell / 2 * perInch, yMissing, pch = 4, col = "grey60",
                     cex = 0.6 * keyCex)
    graphics::text(keyLeft + (keyCell + 0.08) * perInch, yMissing, "not tested",
                   adj = c(0, 0.5), cex = keyCex)
  }
}
