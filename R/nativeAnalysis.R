# The call of the native routine on matched members: the file of numbers
# handed over, its warnings and errors raised again as the user's call's.

# The analysis of sets `tested` of `sets`, every one reported: the native
# table with the set names in place of the codes that name them in the
# file handed over, and `set`, each row's position in `tested`.
analyseMembers <- function(geneScore, sets, tested, minGenesetSize, maxGenesetSize, nPerm,
                           weighted, twoTailed) {
  members <- subsetMembers(sets, tested)
  digits <- codeDigits(max(length(tested), length(geneScore), 1L))
  path <- writeMemberFile(members, digits, length(tested), length(geneScore))
  on.exit(unlink(path), add = TRUE)
  codes <- codeNames(digits)
  scores <- stats::setNames(geneScore, codes[seq_along(geneScore)])
  analysis <- if (twoTailed) twotailedGSEA else onetailedGSEA
  # The routine's warning and errors name its internal call; they are raised
  # again as the user's call's, the no-set warning in the words that fit
  # the input.
  call <- userCall()
  table <- withCallingHandlers(
    analysis(scores, path, minGenesetSize, maxGenesetSize, nPerm, Inf, as.numeric(weighted)),
    warning = function(w) {
      if (identical(conditionMessage(w), noSetWarning)) {
        text <- if (isTRUE(sets$fromFile)) noSetWarning else noSetWarningForTable
        warning(warningCondition(text, call = call))
        invokeRestart("muffleWarning")
      }
    },
    error = function(e) {
      e$call <- call
      stop(e)
    }
  )
  table$set <- match(table$GenesetName, codes)
  table$GenesetName <- sets$name[tested[table$set]]
  table
}

# The native routines' warning when no set is kept, word for word, by which
# RadaVivuRIRE() recognises it among their warnings.
noSetWarning <- paste(
  "No gene-set passed the condition for gene-set size. Please check the option",
  "minGenesetSize and maxGenesetSize. Also, the gene-set file must be tab-delimited",
  "(like .gmt file). Refer to the format of gene-set file in the example code of",
  "RadaVivuRIRE function."
)

# The same for gene sets given as a list or data frame, which is no file.
noSetWarningForTable <- paste(
  "No gene-set passed the condition for gene-set size. Please check the option",
  "minGenesetSize and maxGenesetSize, and that the gene sets name the genes of",
  "`geneScore`."
)

# `x` as the single-precision number nearest to it, which the analysis
# compares q-values with.
asSingle <- function(x) readBin(writeBin(as.numeric(x), raw(), size = 4L), "double", size = 4L)
