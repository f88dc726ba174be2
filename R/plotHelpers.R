# Helpers shared by the plots.

# The leading edge's colour in the plots: red at the top, blue at the bottom.
edgeColourOf <- function(score) if (score < 0) "#2166AC" else "#B2182B"


# p- or q-values as a plot shows them: two significant digits, and a value
# of 0, which no permutation reached, as `bound` where there is a true one,
# else as "0".
significanceLabel <- function(x, bound = NULL) {
  label <- formatC(x, digits = 2, format = "fg", width = 1L)
  zero <- !is.na(x) & x == 0
  label[zero] <- if (is.null(bound)) "0" else bound
  label
}

# The true bound of a p-value of 0 under the settings of `x` (a result, a
# row or the settings themselves): 1/nPerm one-tailed, none two-tailed,
# where a p-value is a share of fewer null scores.
pBound <- function(x) {
  settings <- if (is.data.frame(x)) analysisSettings(x) else x
  nPerm <- settings$nPerm
  if (is.null(nPerm) || !isFALSE(settings$twoTailed) || is.na(nPerm) || nPerm <= 0) return(NULL)
  boundLabel(nPerm)
}

# Sets stacked in the current figure region, top to bottom, by their plot
# regions alone, which par(mfrow) and layout() leave alone: margins `top`,
# `bottom`, `left` and `right` in lines around them, panel heights in the
# proportions `heights`. `use(i, xlim, ylim)` makes panel i current,
# `height(i)` is its height in inches; the figure's own plot region is
# `restore`.
stackedPanels <- function(top, bottom, left, right, heights) {
  restore <- graphics::par("plt")
  figure <- graphics::par("fin")
  line <- graphics::par("csi")
  x <- c(left * line, figure[1L] - right * line) / figure[1L]
  room <- figure[2L] - (top + bottom) * line
  if (x[2L] <= x[1L] || room <= 0) {
    refuse("the figure region is too small for this plot; enlarge the device or give it ",
           "a larger share of the page.")
  }
  edges <- (bottom * line + room * c(0, cumsum(rev(heights))) / sum(heights)) / figure[2L]
  lower <- rev(edges[-length(edges)])
  upper <- rev(edges[-1L])
  use <- function(i, xlim, ylim) {
    graphics::par(plt = c(x, lower[i], upper[i]))
    graphics::plot.window(xlim, ylim)
  }
  height <- function(i) (upper[i] - lower[i]) * figure[2L]
  list(use = use, height = height, restore = restore)
}

# Text that every device can draw: a byte that is not valid in the session's
# encoding (a latin-1 name read in a UTF-8 session) shown as <xx>.
drawableText <- function(x) {
  invalid <- !validEnc(x)
  x[invalid] <- iconv(x[invalid], "", "", sub = "byte")
  x
}

# The rank axis of both plots, 1 to n, with thousands separators.
rankAxis <- function(n, ...) {
  ticks <- pretty(c(1, n))
  ticks <- ticks[ticks >= 1 & ticks <= n]
  graphics::axis(1, at = ticks, labels = format(ticks, big.mark = ",", trim = TRUE), ...)
}

# The position between the last positive and the first negative score of
# the decreasing `geneScore` (the middle of any run of zeros between them),
# or NA when the scores do not change sign.
zeroCrossing <- function(geneScore) {
  above <- sum(geneScore > 0)
  below <- sum(geneScore < 0)
  if (above == 0L || below == 0L) return(NA_real_)
  (above + length(geneScore) - below) / 2 + 0.5
}

# Each label, shortened with "..." where it is wider than `inches`.
fitWidth <- function(labels, inches, cex, font = 1) {
  vapply(labels, function(label) {
    if (graphics::strwidth(label, "inches", cex = cex, font = font) <= inches) return(label)
    prefixes <- paste0(substring(label, 1L, seq_len(nchar(label) - 1L)), "...")
    fits <- graphics::strwidth(prefixes, "inches", cex = cex, font = font) <= inches
    if (any(fits)) prefixes[max(which(fits))] else "..."
  }, "", USE.NAMES = FALSE)
}

