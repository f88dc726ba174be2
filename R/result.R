# The result of RadaVivuRIRE(): the analysis's table with the observed
# enrichment score, the leading edge and the adjusted p-value of every
# tested set, most significant first, of class KorvanthelmicResult,
# carrying the settings of the analysis as attributes so that leadingEdge()
# and plotRunningSum() can walk the sets the same way.

settingNames <- c("twoTailed", "weight", "nPerm", "minGenesetSize", "maxGenesetSize",
                  "fdrCutoff")

resultColumns <- function(twoTailed) {
  c("GenesetName", "Size", "NES", "Nominal.P.value", "FDR.Q.value",
    if (twoTailed) "Direction", "ES", "LeadingEdge", "padj")
}

# `table` from the analysis (its columns untouched), in the order of the
# tested sets, `walk` the walks of its rows, `leading` their leading-edge
# genes and `padj` their adjusted p-values; `counts` of setCounts(). Rows go
# in order of q, p, then decreasing |NES|, ties in the order of the sets.
newResult <- function(table, walk, leading, padj, settings, counts) {
  table$ES <- walk$enrichmentScore
  table$LeadingEdge <- leading
  table$padj <- padj
  order <- order(table$FDR.Q.value, table$Nominal.P.value, -abs(table$NES),
                 seq_len(nrow(table)), method = "radix")
  table <- table[order, , drop = FALSE]
  row.names(table) <- NULL
  attributes(table)[settingNames] <- settings[settingNames]
  attr(table, "setCounts") <- counts
  class(table) <- c("KorvanthelmicResult", "data.frame")
  table
}

# How many sets were tested, and how many of them reach q <= 0.25 at the
# top and at the bottom of the list.
setCounts <- function(table, tested) {
  strong <- !is.na(table$FDR.Q.value) & table$FDR.Q.value <= 0.25
  down <- table$NES < 0
  c(tested = as.integer(tested), up = sum(strong & !down, na.rm = TRUE),
    down = sum(strong & down, na.rm = TRUE))
}

# The settings of the analysis behind `x` as a list, or NULL when `x` does
# not carry them: a result of RadaVivuRIRE(), or a table made from one that
# kept its attributes (as.data.frame(), for one).
analysisSettings <- function(x) {
  settings <- attributes(x)[settingNames]
  if (!is.data.frame(x) || any(vapply(settings, is.null, NA))) return(NULL)
  settings
}

#' @export
`[.KorvanthelmicResult` <- function(x, ...) {
  settings <- analysisSettings(x)
  counts <- attr(x, "setCounts")
  contrastCounts <- attr(x, "contrastCounts")
  selected <- NextMethod()
  if (!is.data.frame(selected)) return(selected)
  if (all(resultColumns(settings$twoTailed) %in% names(selected))) {
    attributes(selected)[settingNames] <- settings
    attr(selected, "setCounts") <- counts
    if ("Contrast" %in% names(selected)) attr(selected, "contrastCounts") <- contrastCounts
    class(selected) <- c("KorvanthelmicResult", "data.frame")
  } else {
    attributes(selected)[c(settingNames, "setCounts", "contrastCounts")] <- NULL
    class(selected) <- "data.frame"
  }
  selected
}

#' Print the result of an enrichment analysis
#'
#' Prints what the analysis was, how many sets it tested and how many reach
#' q <= 0.25, and the first rows of the table: each leading edge as its
#' size and first genes, and p- and q-values of 0 as what they are. A
#' one-tailed p-value of 0 is below one over the number of permutations and
#' is shown so (`"<0.001"` for 1,000); a two-tailed one is a share of the
#' set's null scores of its own sign, of which there are fewer, and a
#' q-value has no such bound, so both are shown as `0`, with a note. The
#' columns that [resolvePValues()] adds are shown too, a one-tailed resolved
#' p-value of 0 by the bound of its own `Resolved.nPerm`. The stored values
#' are left as they are.
#'
#' @param x The result of [RadaVivuRIRE()].
#' @param rows Number of rows shown (`Inf` for all).
#' @param genes Number of leading-edge genes shown per set (0 for the sizes
#'   alone).
#' @param ... Passed on to the data frame's print method, e.g. `right =
#'   FALSE` or `digits = 3`.
#' @return `x`, invisibly.
#' @export
print.KorvanthelmicResult <- function(x, rows = 20L, genes = 3L, ...) {
  settings <- analysisSettings(x)
  counts <- attr(x, "setCounts")
  cat("Gene-set enrichment,", if (settings$twoTailed) "two-tailed," else "one-tailed,",
      if (settings$weight) "weighted," else "unweighted,", settings$nPerm, "permutations,",
      "sets of", settings$minGenesetSize, "to", settings$maxGenesetSize, "genes\n")
  contrastCounts <- attr(x, "contrastCounts")
  if (!is.null(contrastCounts)) {
    cat(nrow(contrastCounts), if (nrow(contrastCounts) == 1L) "contrast" else "contrasts",
        "analysed alike, their rows one after another; sets tested and with q <= 0.25:\n")
    perContrast <- data.frame(tested = contrastCounts[, "tested"],
                              up = contrastCounts[, "up"], down = contrastCounts[, "down"],
                              check.names = FALSE)
    if (!settings$twoTailed) perContrast$down <- NULL
    shownContrasts <- utils::head(perContrast, 10L)
    print(shownContrasts)
    if (nrow(perContrast) > 10L) {
      cat("... and", nrow(perContrast) - 10L, "more contrasts; attr(x, \"contrastCounts\")",
          "holds them all\n")
    }
    cat("In all: ")
  }
  if (!is.null(counts)) {
    cat(counts[["tested"]], if (counts[["tested"]] == 1L) "set" else "sets", "tested;",
        counts[["up"]] + counts[["down"]], "with q <= 0.25",
        if (settings$twoTailed) paste0("(", counts[["up"]], " up, ", counts[["down"]], " down)"),
        "\n")
  }
  if (nrow(x) != counts[["tested"]] %||% nrow(x)) {
    cat(nrow(x), if (nrow(x) == 1L) "row" else "rows",
        if (is.finite(settings$fdrCutoff)) paste("with q <=", settings$fdrCutoff), "in this table\n")
  }
  if (nrow(x) == 0L) return(invisible(x))
  shown <- x[seq_len(min(nrow(x), rows)), , drop = FALSE]
  class(shown) <- "data.frame"
  attributes(shown)[c(settingNames, "setCounts", "contrastCounts")] <- NULL
  notes <- character()
  # Resolved p-values (resolvePValues()) rest on their own row's nPerm.
  for (column in intersect(c("Nominal.P.value", "FDR.Q.value", "padj", "Resolved.P.value"),
                           names(shown))) {
    value <- shown[[column]]
    text <- format(value, digits = 4)
    zero <- !is.na(value) & value == 0
    if (any(zero)) {
      bounded <- column %in% c("Nominal.P.value", "Resolved.P.value") && !settings$twoTailed
      perms <- if (column == "Resolved.P.value") shown$Resolved.nPerm[zero] else settings$nPerm
      text[zero] <- if (bounded) boundLabel(perms) else "0"
    }
    shown[[column]] <- text
  }
  if (any(x$Nominal.P.value == 0, na.rm = TRUE)) notes <- c(notes, zeroNote("p", settings))
  if (any(x$FDR.Q.value == 0, na.rm = TRUE)) notes <- c(notes, zeroNote("q", settings))
  shown$LeadingEdge <- vapply(shown$LeadingEdge, function(g) {
    if (identical(g, NA_character_)) return("NA")
    if (genes <= 0) return(as.character(length(g)))
    first <- paste(utils::head(g, genes), collapse = ", ")
    if (length(g) > genes) first <- paste0(first, ", ...")
    paste0(length(g), ": ", first)
  }, "")
  print(shown, ...)
  if (nrow(shown) < nrow(x)) {
    cat("... and", nrow(x) - nrow(shown), "more rows; print(x, rows = Inf) shows them all\n")
  }
  if (length(notes)) cat(paste(notes, collapse = "\n"), "\n")
  invisible(x)
}

# One-tailed, a p-value of 0 is below 1/nPerm, the share one permutation
# would have made.
boundLabel <- function(nPerm) paste0("<", format(signif(1 / nPerm, 3)))

# What a p- or q-value of 0 means, as a note under a table.
zeroNote <- function(which, settings) {
  if (which == "p") {
    if (settings$twoTailed) {
      "p = 0: no permutation reached the set's score; p lies below 1 over the set's null scores of its sign (at most nPerm)."
    } else {
      paste0("p ", boundLabel(settings$nPerm), ": no permutation reached the set's score.")
    }
  } else {
    "q = 0: no null NES was as extreme as the set's; a q-value has no bound from nPerm."
  }
}
