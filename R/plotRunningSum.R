#' Plot the running sum of one gene set
#'
#' Walks down the ranked gene list as the enrichment score does, stepping up
#' at each gene of the set (by its absolute score, or by the same amount for
#' every gene when `weight` is 0) and down at every other gene, and plots the
#' running sum with a tick for every gene of the set. The enrichment score is
#' the extreme of the curve, marked by a dashed line.
#'
#' @inheritParams RadaVivuRIRE
#' @param genesetName Name of the gene set, as in the first field of its line
#'   in `genesetFile`; the first line with that name is used.
#' @param main Plot title.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return Invisibly, a list with `runningSum` (one value per gene, in rank
#'   order), `hits` (ranks of the set's genes) and `enrichmentScore`.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "naive-th1.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
#' plotRunningSum(scores, gmt, "5992066_Interferon_gamma_signaling")
plotRunningSum <- function(geneScore, genesetFile, genesetName, weight = 1,
                           twoTailed = FALSE, main = genesetName, ...) {
  geneScore <- checkGeneScore(geneScore)
  checkString(genesetFile, "genesetFile")
  checkNumber(weight, "weight")
  if (!is.character(genesetName) || length(genesetName) != 1L || is.na(genesetName)) {
    stop("`genesetName` must be a single gene-set name.", call. = FALSE)
  }
  genes <- genesetGenes(path.expand(genesetFile), genesetName)
  geneNames <- names(geneScore)
  quoted <- startsWith(geneNames, "\"")
  geneNames[quoted] <- substr(geneNames[quoted], 2L, nchar(geneNames[quoted]) - 1L)
  # Where a name repeats, the gene-set file refers to its last occurrence.
  lastOf <- length(geneNames) + 1L - match(genes, rev(geneNames))
  hits <- sort(lastOf[!is.na(lastOf)])
  if (length(hits) == 0L) {
    stop("no gene of '", genesetName, "' is among the names of `geneScore`.",
         call. = FALSE)
  }

  n <- length(geneScore)
  hitCount <- tabulate(hits, n)
  hitWeight <- if (weight == 0) rep(1, n) else abs(geneScore)
  up <- hitCount * hitWeight / sum(hitCount * hitWeight)
  runningSum <- cumsum(ifelse(hitCount > 0L, up, -1 / (n - length(hits))))
  extreme <- if (twoTailed) which.max(abs(runningSum)) else which.max(runningSum)
  enrichmentScore <- if (twoTailed) runningSum[extreme] else max(0, runningSum[extreme])

  graphics::plot(seq_len(n), runningSum, type = "l", col = "darkgreen", lwd = 2,
                 xlab = "Rank in the ordered gene list", ylab = "Running sum",
                 main = main, ...)
  graphics::abline(h = 0, col = "grey50")
  graphics::abline(v = extreme, lty = 2, col = "firebrick")
  graphics::rug(hits, ticksize = 0.04, col = "black")
  graphics::mtext(sprintf("enrichment score %.3f at rank %d", enrichmentScore, extreme),
                  side = 3, line = 0.3, cex = 0.9)
  invisible(list(runningSum = runningSum, hits = hits,
                 enrichmentScore = enrichmentScore))
}

# The fields after the name on the first line of `file` named `genesetName`,
# split as the analysis splits them.
genesetGenes <- function(file, genesetName) {
  lines <- sub("\r$", "", readLines(file, warn = FALSE))
  for (line in lines) {
    fields <- strsplit(line, "\t+")[[1L]]
    fields <- fields[nzchar(fields)]
    if (length(fields) > 0L && fields[1L] == genesetName) return(fields[-1L])
  }
  stop("there is no gene set named '", genesetName, "' in '", file, "'.",
       call. = FALSE)
}
