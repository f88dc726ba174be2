#' Read a ranked gene list
#'
#' Reads a `.rnk` file: one gene per line, its name and its score separated
#' by a TAB. Lines starting with `#` are skipped, and so is a first line
#' whose score is not a number (a header).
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
  checkString(file, "file")
  if (!file.exists(path.expand(file)) || dir.exists(path.expand(file))) {
    refuse("cannot find the ranked gene list '", file, "'; check the path ",
         "(the working directory is '", getwd(), "').")
  }
  lines <- readLines(file, warn = FALSE)
  lines <- sub("\r$", "", lines)
  lines <- lines[nzchar(lines) & !startsWith(lines, "#")]
  fields <- strsplit(lines, "\t", fixed = TRUE)
  if (any(lengths(fields) < 2L)) {
    refuse("every line of '", file, "' must hold a gene name and a score ",
         "separated by a TAB.")
  }
  genes <- vapply(fields, `[`, "", 1L)
  scores <- suppressWarnings(as.numeric(vapply(fields, `[`, "", 2L)))
  if (length(scores) > 0L && is.na(scores[1L])) {
    genes <- genes[-1L]
    scores <- scores[-1L]
  }
  if (anyNA(scores)) {
    refuse("'", file, "' holds scores that are not numbers.")
  }
  scores <- stats::setNames(scores, genes)
  scores[order(scores, decreasing = TRUE)]
}
