// Host interface: the two analyses as R sees them. Each takes the gene scores,
// the gene-set file, the size bounds, the number of permutations, the q-value
// cut-off and the weighting switch, and returns a data frame of the sets
// whose q-value is within the cut-off.
#ifndef KORVANTHELMIC_HOST_H
#define KORVANTHELMIC_HOST_H

#include <RcppArmadillo.h>

// Both open R's random-number scope around the analysis and turn every C++
// exception into an R error, whether R reaches them through the generated
// wrappers or by their own registered names.
extern "C" {
SEXP OnetailedGSEA(SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                   SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight);
SEXP TwotailedGSEA(SEXP geneScore, SEXP genesetFile, SEXP minGenesetSize,
                   SEXP maxGenesetSize, SEXP nPerm, SEXP fdrCutoff, SEXP weight);
}

#endif
