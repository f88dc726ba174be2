#' Read a ranked gene list
#'
#' Reads a `.rnk` file: one gene per line, its name and its score separated
#' by a TAB; further columns are ignored. Lines starting with `#`, blank
#' lines and lines of spaces alone are skipped, and so is a first line whose
#' score is not a number (a header); a score `NA` is a missing score, not a
#' header. Lines may end in CR LF, and a UTF-8 byte-order mark at the start
#' is dropped. The file must be a regular file of plain text (ASCII or
#' UTF-8).
#'
#' @param file Path of the ranked gene list.
#' @return A named numeric vector of scores in decreasing order, ready for
#'   [RadaVivuRIRE()].
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' head(scores)
readRankedGenes <- function(file) {
  refuseMissing("file")
  checkString(file, "file")
  bytes <- readFileBytes(checkRegularFile(file, "ranked-gene file"))
  # Spreadsheets save text with a byte-order mark ahead of the first line.
  if (length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) {
    bytes <- bytes[-(1:3)]
  }
  cannotRead <- function(...) refuse("cannot read the ranked-gene file '", file, "': ", ...)
  trouble <- unreadableAs(bytes)
  if (!is.null(trouble)) cannotRead(trouble, ".")
  text <- tryCatch(rawToChar(bytes), error = function(e) NULL)
  if (is.null(text)) cannotRead("it holds NUL bytes, so it is not a text file.")
  if (l10n_info()[["UTF-8"]] && !validUTF8(text)) {
    cannotRead("it is not UTF-8 text (latin-1, perhaps); convert it, e.g. ",
               "writeLines(iconv(readLines(path), \"latin1\", \"UTF-8\"), \"converted.rnk\").")
  }
  lines <- sub("\r$", "", strsplit(text, "\n", fixed = TRUE)[[1L]])
  lineNumber <- which(grepl("[^ \t]", lines) & !startsWith(lines, "#"))
  fields <- strsplit(lines[lineNumber], "\t", fixed = TRUE)
  if (any(lengths(fields) < 2L)) {
    refuse("every line of '", file, "' must hold a gene name and a score ",
         "separated by a TAB.")
  }
  genes <- vapply(fields, `[`, "", 1L)
  written <- vapply(fields, `[`, "", 2L)
  scores <- suppressWarnings(as.numeric(written))
  missing <- trimws(written) == "NA"
  if (length(scores) > 0L && is.na(scores[1L]) && !missing[1L]) {
    genes <- genes[-1L]
    scores <- scores[-1L]
    missing <- missing[-1L]
    written <- written[-1L]
    lineNumber <- lineNumber[-1L]
  }
  if (anyNA(scores)) {
    bad <- which(is.na(scores))
    shown <- paste0(lineNumber[bad], " ('", genes[bad], "': '", written[bad], "')")
    refuse("'", file, "' holds scores that are missing (NA) or not numbers, on line ",
           paste(utils::head(shown, 3L), collapse = ", "), if (length(bad) > 3L) ", ...", ".")
  }
  scores <- stats::setNames(scores, genes)
  scores[order(scores, decreasing = TRUE)]
}
