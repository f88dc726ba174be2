# The result as a flat table: the leading edge as one field of text, for
# files, spreadsheets and any tool that takes a plain data frame.

# Gene names can hold anything but TABs and line breaks; a semicolon is in
# none of the symbols or IDs in use, and writeResult() refuses one that
# holds it.
leadingEdgeSeparator <- ";"

# Leading edges joined into one field per set, and back.
joinLeadingEdge <- function(edges) {
  vapply(edges, function(g) {
    if (identical(g, NA_character_)) NA_character_ else paste(g, collapse = leadingEdgeSeparator)
  }, "", USE.NAMES = FALSE)
}

splitLeadingEdge <- function(text) {
  if (is.na(text)) return(NA_character_)
  if (!nzchar(text)) return(character())
  strsplit(text, leadingEdgeSeparator, fixed = TRUE)[[1L]]
}

#' The result as a flat data frame
#'
#' The table of [RadaVivuRIRE()] with its `LeadingEdge` as one field of
#' text per set, the genes joined by `";"`, as [writeResult()] writes it;
#' the settings of the analysis stay as attributes, so that
#' [leadingEdge()] and [plotRunningSum()] still walk its rows as the
#' analysis did.
#'
#' @param x The result of [RadaVivuRIRE()].
#' @param row.names,optional Unused; for the generic's signature.
#' @param ... Unused.
#' @return A data frame of plain columns.
#' @export
as.data.frame.KorvanthelmicResult <- function(x, row.names = NULL, optional = FALSE, ...) {
  flat <- x
  class(flat) <- "data.frame"
  flat$LeadingEdge <- joinLeadingEdge(x$LeadingEdge)
  flat
}

#' Write the result of an analysis to a file
#'
#' Writes the whole table of [RadaVivuRIRE()] as tab-separated text with a
#' header line, one row per set, that [utils::read.delim()] reads back and a
#' spreadsheet opens. The leading edge is one field per set: its genes in
#' rank order joined by a semicolon (`;`), which no gene name may hold. Text
#' fields are quoted, numbers written with 15 significant digits, a missing
#' value as `NA`. The settings of the analysis (tails, weighting,
#' permutations, size bounds, q-value cut-off, the sets tested) go into a
#' second file of `setting` and `value` columns beside it.
#'
#' The files are written under temporary names and then renamed, so that
#' an interrupted call leaves no half-written table behind.
#'
#' @param result The result of [RadaVivuRIRE()], or rows of it.
#' @param file Path of the table to write, e.g. `"enrichment.tsv"`.
#' @param settingsFile Path of the settings file; by default `file` with its
#'   extension replaced by `.settings.tsv`. `NULL` writes no settings.
#' @return `file`, invisibly.
#' @seealso [as.data.frame.KorvanthelmicResult()] for the same table in R.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' file <- tempfile(fileext = ".tsv")
#' writeResult(result, file)
#' back <- read.delim(file)
#' head(back[, c("GenesetName", "NES", "FDR.Q.value")])
#' strsplit(back$LeadingEdge[1], ";")[[1]]
#' read.delim(sub("\\.tsv$", ".settings.tsv", file))
writeResult <- function(result, file, settingsFile = settingsPath(file)) {
  refuseMissing("result", "file")
  checkResultTable(result)
  checkOutputPath(file, "file")
  if (!is.null(settingsFile)) checkOutputPath(settingsFile, "settingsFile")
  genes <- unlist(result$LeadingEdge, use.names = FALSE)
  holding <- unique(genes[grepl(leadingEdgeSeparator, genes, fixed = TRUE)])
  if (length(holding)) {
    refuse("gene names ", quotedList(holding), " hold a semicolon, which separates the ",
           "genes of a leading edge in the file; rename them first.")
  }
  flat <- as.data.frame(result)
  attributes(flat)[c(settingNames, "setCounts", "contrastCounts")] <- NULL
  writeAtomically(file, function(path) {
    utils::write.table(flat, path, sep = "\t", quote = TRUE, qmethod = "double",
                       row.names = FALSE, na = "NA")
  })
  if (!is.null(settingsFile)) {
    settings <- analysisSettings(result)
    counts <- attr(result, "setCounts")
    values <- c(settings, as.list(counts %||% list()))
    contrastCounts <- attr(result, "contrastCounts")
    if (!is.null(contrastCounts)) {
      # A result of several contrasts: the counts above are of all of them
      # together, then each contrast's, as tested[name], up[name], down[name].
      each <- as.vector(t(contrastCounts))
      names(each) <- paste0(rep(colnames(contrastCounts), nrow(contrastCounts)), "[",
                            rep(rownames(contrastCounts), each = ncol(contrastCounts)), "]")
      values <- c(values, list(contrasts = nrow(contrastCounts)), as.list(each))
    }
    table <- data.frame(setting = c(names(values), "rows"),
                        value = c(vapply(values, format, ""), nrow(result)))
    writeAtomically(settingsFile, function(path) {
      utils::write.table(table, path, sep = "\t", quote = FALSE, row.names = FALSE)
    })
  }
  invisible(file)
}

settingsPath <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) return(NULL)
  paste0(sub("\\.[^./\\\\]*$", "", file), ".settings.tsv")
}

checkOutputPath <- function(path, name) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    refuse("`", name, "` must be a single file path.")
  }
  folder <- dirname(path.expand(path))
  if (!dir.exists(folder)) {
    refuse("cannot write `", name, "` '", path, "': the folder '", folder, "' does not exist; ",
           "create it first, e.g. dir.create('", folder, "', recursive = TRUE).")
  }
}

# Writes through `write` (a function of a path) to a temporary file beside
# `path`, then renames it into place.
writeAtomically <- function(path, write) {
  path <- path.expand(path)
  partial <- tempfile(paste0(".", basename(path), "-"), tmpdir = dirname(path))
  on.exit(unlink(partial), add = TRUE)
  write(partial)
  if (!file.rename(partial, path)) {
    refuse("cannot write '", path, "': check that its folder is writable.")
  }
}
