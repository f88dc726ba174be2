# Which Reactome pathways gather at either end of mouse genes ranked by their
# change between naive and Th1 T cells? Prints the significant sets, writes
# the enrichment plot of the top set to enrichment-plot.png, a table plot
# of the strongest sets of each direction to enrichment-table.png, and every
# tested set to enrichment.tsv (settings in enrichment.settings.tsv).
library(Korvanthelmic)
options(width = 160)

scores <- readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic"))
gmt <- system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")

set.seed(2024)
tested <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
                       nPerm = 1000, twoTailed = TRUE)
result <- tested[tested$FDR.Q.value <= 0.25, ]
cat(nrow(tested), "gene sets tested;", nrow(result), "have an FDR q-value of at most 0.25",
    sprintf("(%d up, %d down):\n\n", sum(result$NES > 0), sum(result$NES < 0)))
shown <- result
shown$GenesetName <- strtrim(shown$GenesetName, 55)
for (up in c(TRUE, FALSE)) {
  side <- shown[(shown$NES > 0) == up, ]
  cat(if (up) "At the top of the list:\n" else "\nAt the bottom of the list:\n")
  print(side, rows = 15)
}

top <- result[1, ]
png("enrichment-plot.png", width = 900, height = 700)
drawn <- plotRunningSum(scores, gmt, top)
invisible(dev.off())
cat(sprintf("\nLeading edge of %s (%d of its %d genes):", top$GenesetName,
            length(drawn$leadingEdge), top$Size),
    head(drawn$leadingEdge, 10), if (length(drawn$leadingEdge) > 10) "...", "\n")

png("enrichment-table.png", width = 900, height = 800)
plotEnrichmentTable(result, scores, gmt, top = 10,
                    main = "Reactome pathways, Th1 vs naive T cells: strongest up and down")
invisible(dev.off())
cat("Enrichment plot of", top$GenesetName, "written to",
    file.path(getwd(), "enrichment-plot.png"), "\n")
cat("Table plot of the 10 strongest sets of each direction written to",
    file.path(getwd(), "enrichment-table.png"), "\n")
writeResult(tested, "enrichment.tsv")
cat("Every tested set written to", file.path(getwd(), "enrichment.tsv"),
    "(settings in enrichment.settings.tsv)\n")
