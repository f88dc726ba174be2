# The result of RadaVivuRIRE(): the analysis's table with the observed
# enrichment score and the leading edge of every reported set, of class
# KorvanthelmicResult, carrying the settings of the analysis as attributes
# so that leadingEdge() and plotRunningSum() can walk the sets the same way.

settingNames <- c("twoTailed", "weight", "nPerm", "minGenesetSize", "maxGenesetSize",
                  "fdrCutoff")

resultColumns <- function(twoTailed) {
  c("GenesetName", "Size", "NES", "Nominal.P.value", "FDR.Q.value",
    if (twoTailed) "Direction", "ES", "LeadingEdge")
}

# `table` from the analysis (its columns untouched), `walk` the walks of its
# rows, `leading` their leading-edge genes.
newResult <- function(table, walk, leading, settings) {
  table$ES <- walk$enrichmentScore
  table$LeadingEdge <- leading
  attributes(table)[settingNames] <- settings[settingNames]
  class(table) <- c("KorvanthelmicResult", "data.frame")
  table
}

# The settings of the analysis behind `x` as a list, or NULL when `x` is not
# a result of RadaVivuRIRE().
analysisSettings <- function(x) {
  if (!inherits(x, "KorvanthelmicResult")) return(NULL)
  attributes(x)[settingNames]
}

#' @export
`[.KorvanthelmicResult` <- function(x, ...) {
  settings <- analysisSettings(x)
  selected <- NextMethod()
  if (!is.data.frame(selected)) return(selected)
  if (all(resultColumns(settings$twoTailed) %in% names(selected))) {
    attributes(selected)[settingNames] <- settings
    class(selected) <- c("KorvanthelmicResult", "data.frame")
  } else {
    attributes(selected)[settingNames] <- NULL
    class(selected) <- "data.frame"
  }
  selected
}

# A p- or q-value of 0 as the bound it is, below one over the permutations.
boundLabel <- function(nPerm) paste0("<", format(signif(1 / nPerm, 3)))

#' Print the result of an enrichment analysis
#'
#' Prints the table with a p- or q-value of 0 shown as the bound that it is,
#' below one over the number of permutations (`"<0.001"` for 1,000), and
#' each leading edge as its size and first genes. The stored values are
#' left as they are.
#'
#' @param x The result of [RadaVivuRIRE()].
#' @param genes Number of leading-edge genes shown per set.
#' @param ... Passed on to the data frame's print method.
#' @return `x`, invisibly.
#' @export
print.KorvanthelmicResult <- function(x, genes = 3L, ...) {
  settings <- analysisSettings(x)
  cat("Gene-set enrichment,", if (settings$twoTailed) "two-tailed," else "one-tailed,",
      if (settings$weight) "weighted," else "unweighted,", settings$nPerm, "permutations,",
      "sets of", settings$minGenesetSize, "to", settings$maxGenesetSize, "genes:",
      nrow(x), if (nrow(x) == 1L) "set" else "sets", "with q <=", settings$fdrCutoff, "\n")
  if (nrow(x) == 0L) return(invisible(x))
  shown <- x
  class(shown) <- "data.frame"
  attributes(shown)[settingNames] <- NULL
  bound <- boundLabel(settings$nPerm)
  for (column in c("Nominal.P.value", "FDR.Q.value")) {
    value <- x[[column]]
    zero <- !is.na(value) & value == 0
    text <- rep(bound, length(value))
    text[!zero] <- format(value[!zero], digits = 4)
    shown[[column]] <- text
  }
  edge <- vapply(x$LeadingEdge, function(g) {
    if (identical(g, NA_character_)) return("NA")  # a row whose set is not known
    first <- paste(utils::head(g, genes), collapse = ", ")
    if (length(g) > genes) first <- paste0(first, ", ...")
    paste0(length(g), ": ", first)
  }, "")
  shown$LeadingEdge <- edge
  print(shown, right = TRUE, ...)
  invisible(x)
}
