# The two analysis routines are also registered under their bare names,
# OnetailedGSEA and TwotailedGSEA, for code that calls them by name with
# .Call(name, ..., PACKAGE = "Korvanthelmic"); called that way they run
# without the random-number scope and the error handling of the generated
# wrappers onetailedGSEA() and twotailedGSEA(), which the package's own
# functions use. Rcpp::compileAttributes() registers a routine for every
# such call it finds in R/, which is what keeps the bare names registered.
bareAnalysis <- function(twoTailed, geneScore, genesetFile, minGenesetSize,
                         maxGenesetSize, nPerm, fdrCutoff, weight) {
  if (twoTailed) {
    .Call("TwotailedGSEA", geneScore, genesetFile, minGenesetSize, maxGenesetSize,
          nPerm, fdrCutoff, weight, PACKAGE = "Korvanthelmic")
  } else {
    .Call("OnetailedGSEA", geneScore, genesetFile, minGenesetSize, maxGenesetSize,
          nPerm, fdrCutoff, weight, PACKAGE = "Korvanthelmic")
  }
}
