#' Korvanthelmic: preranked gene-set enrichment analysis
#'
#' Scores how strongly each gene set (from a tab-delimited gene-set file, a
#' named list or a data frame of set and gene) gathers at either end of a
#' ranked list of gene scores (or, one-tailed, at the top), and tests the
#' scores against a null distribution drawn by permuting the gene scores
#' with R's random-number generator, so that results are reproducible under
#' [set.seed()].
#'
#' The analysis is [RadaVivuRIRE()]; [readRankedGenes()] reads a ranked
#' gene list from a `.rnk` file, [plotRunningSum()] draws the enrichment
#' plot of one gene set, [plotEnrichmentTable()] a table of the strongest
#' sets of a result, and [leadingEdge()] lists the genes that drive a set's
#' score. `vignette("Korvanthelmic")` walks through an analysis of the
#' example data in `system.file("extdata", package = "Korvanthelmic")`.
#'
#' @keywords internal
#' @useDynLib Korvanthelmic, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
