# Which Reactome pathways gather at the top of genes ranked by their change
# between naive and Th1 mouse T cells? Prints the significant sets and writes
# the enrichment plot of the top set to enrichment-plot.png.
library(Korvanthelmic)
options(width = 160)

scores <- readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic"))
gmt <- system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")

set.seed(2024)
result <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
                       nPerm = 1000, fdrCutoff = 0.05, twoTailed = TRUE)
result <- result[order(result$FDR.Q.value, -abs(result$NES)), ]
cat(nrow(result), "of the gene sets have an FDR q-value of at most 0.05:\n\n")
shown <- result
shown$GenesetName <- strtrim(shown$GenesetName, 55)
print(shown, row.names = FALSE, digits = 4)

top <- result[1, ]
png("enrichment-plot.png", width = 900, height = 700)
drawn <- plotRunningSum(scores, gmt, top)
invisible(dev.off())
cat(sprintf("\nLeading edge of %s (%d of its %d genes):", top$GenesetName,
            length(drawn$leadingEdge), top$Size),
    head(drawn$leadingEdge, 10), if (length(drawn$leadingEdge) > 10) "...", "\n")
cat("Enrichment plot of", top$GenesetName, "written to",
    file.path(getwd(), "enrichment-plot.png"), "\n")
