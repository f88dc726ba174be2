# Writes the example data in inst/extdata/: a ranked list of 3,000 made-up
# genes (example.rnk) and 40 gene sets over them (example.gmt), of which some
# are drawn mostly from the top of the list, some mostly from the bottom and
# the rest at random. Run from the package's top directory:
#   Rscript data-raw/make-example-data.R
set.seed(20240517)

nGenes <- 3000L
genes <- sprintf("GENE%04d", sample(nGenes))  # names say nothing about ranks
# Scores like moderated t statistics: mostly noise, a few strong genes at
# either end.
score <- sort(c(stats::rnorm(nGenes - 200L), stats::rnorm(100L, 3.5), stats::rnorm(100L, -3.5)),
              decreasing = TRUE)
score <- round(score, 4)

# A set of `size` genes: a share `planted` drawn with weights that fall off
# from one end of the list, the rest uniformly from all genes.
drawSet <- function(size, planted, end = c("top", "bottom")) {
  end <- match.arg(end)
  fromEnd <- if (end == "top") seq_len(nGenes) else rev(seq_len(nGenes))
  nPlanted <- round(size * planted)
  picked <- sample(nGenes, nPlanted, prob = exp(-fromEnd / 400))
  rest <- sample(setdiff(seq_len(nGenes), picked), size - nPlanted)
  genes[sample(c(picked, rest))]
}

sets <- list()
describe <- character()
add <- function(name, description, members) {
  sets[[name]] <<- members
  describe[[name]] <<- description
}
sizes <- c(20, 35, 60, 90, 150, 250)
shares <- c(0.6, 0.45, 0.3, 0.2, 0.12, 0.08)
for (i in seq_along(sizes)) {
  add(sprintf("TOP_PLANTED_%d", i), "drawn mostly from the top of the list",
      drawSet(sizes[i], shares[i], "top"))
  add(sprintf("BOTTOM_PLANTED_%d", i), "drawn mostly from the bottom of the list",
      drawSet(sizes[i], shares[i], "bottom"))
}
for (i in seq_len(24)) {
  add(sprintf("RANDOM_%02d", i), "drawn at random",
      genes[sample(nGenes, sample(15:300, 1))])
}
# Sets that the default size bounds of 15 to 500 leave out, and one whose
# genes are partly absent from the ranked list.
add("TOO_SMALL", "10 genes, below the default lower bound", drawSet(10, 0.8, "top"))
add("TOO_LARGE", "600 genes, above the default upper bound", genes[sample(nGenes, 600)])
add("PARTLY_UNKNOWN", "30 ranked genes and 10 genes not in the list",
    c(drawSet(30, 0.5, "top"), sprintf("ABSENT%02d", 1:10)))
add("MIXED_ENDS", "drawn from both ends of the list",
    c(drawSet(20, 0.9, "top"), drawSet(20, 0.9, "bottom")))

dir.create("inst/extdata", recursive = TRUE, showWarnings = FALSE)
writeLines(paste(genes, format(score, nsmall = 4, trim = TRUE), sep = "\t"),
           "inst/extdata/example.rnk")
writeLines(vapply(names(sets), function(name) {
  paste(c(name, describe[[name]], sets[[name]]), collapse = "\t")
}, ""), "inst/extdata/example.gmt")
