# What the analysis says about its inputs and its result beyond the table:
# why no set was kept, scores and names that undermine it, and what its
# p-values of 0 mean.

# The second warning when no set was kept: how much of `geneScore` the sets
# (genesetMembers()) hold at all, and the cause where one shows: a file that
# cannot match, names that match ignoring case only, or sets that all lie
# outside the bounds (with the sizes nearest them).
noSetDiagnosis <- function(geneScore, sets, index, minGenesetSize, maxGenesetSize) {
  found <- sum(geneInSets(sets, length(geneScore)))
  text <- paste0(
    found, " of the ", length(geneScore), " gene names of `geneScore` occur in ",
    "the gene sets at all (e.g. ", shownName(names(geneScore)[1L]), " in `geneScore`",
    if (!is.na(sets$example %||% NA)) paste0(", ", shownName(sets$example), " in the gene sets"),
    ")"
  )
  size <- sets$size
  if (found > 0L && length(size) > 0L) {
    below <- size[size < minGenesetSize]
    above <- size[size > maxGenesetSize]
    nearest <- c(if (length(below)) paste0("the largest below ", minGenesetSize, " holds ",
                                           max(below)),
                 if (length(above)) paste0("the smallest above ", maxGenesetSize, " holds ",
                                           min(above)))
    text <- paste0(text, "; no set holds ", minGenesetSize, " to ", maxGenesetSize, " of them: ",
                   paste(nearest, collapse = " and "))
  }
  text <- paste0(text, ".")
  caseOnly <- caseOnlyMatches(sets, index)
  if (!is.null(sets$trouble)) {
    text <- paste0(text, " The gene-set file cannot match: ", sets$trouble, ".")
  } else if (caseOnly$count > 0L) {
    text <- paste0(text, " ", caseText(caseOnly))
  } else if (found == 0L) {
    text <- paste0(text, " Check that both use the same kind of gene identifier ",
                   "(symbols, Entrez or Ensembl IDs) of the same species.")
  }
  text
}

# The genes of `geneScore` that the sets' unmatched gene fields (not the
# descriptions of a file's lines) would match ignoring case: their `count`
# and one `example` pair of names.
caseOnlyMatches <- function(sets, index) {
  genes <- sets$unmatched
  if (length(sets$described)) genes <- genes[!sets$described]
  genes <- unique(genes)
  none <- list(count = 0L)
  if (length(genes) == 0L) return(none)
  # Names that are not valid text in the session have no case to fold.
  fold <- function(x) tryCatch(tolower(x), error = function(e) NULL)
  folded <- fold(index$keys)
  foldedGenes <- fold(genes)
  if (is.null(folded) || is.null(foldedGenes)) return(none)
  folded[!nzchar(folded)] <- NA_character_
  at <- match(foldedGenes, folded, incomparables = NA)
  hit <- !is.na(at)
  if (!any(hit)) return(none)
  fresh <- unique(at[hit])
  fresh <- fresh[!geneInSets(sets, length(index$keys))[fresh]]
  if (length(fresh) == 0L) return(none)
  first <- which(hit & at %in% fresh)[1L]
  list(count = length(fresh), inScores = index$keys[at[first]], inSets = genes[first])
}

# Whether each gene of `geneScore` is a member of some set.
geneInSets <- function(sets, geneCount) tabulate(sets$position, geneCount) > 0L

caseText <- function(caseOnly) {
  paste0(caseOnly$count, " more genes of `geneScore` would match if case were ignored (e.g. ",
         shownName(caseOnly$inScores), " in `geneScore`, ", shownName(caseOnly$inSets),
         " in the gene sets); names are matched case included. Write both the same way, ",
         "e.g. names(geneScore) <- toupper(names(geneScore)), or map the genes to the ",
         "species of the gene sets.")
}

# A warning when names that match ignoring case only are many beside those
# that match: a mouse list against upper-cased symbols loses its sets
# silently otherwise.
adviseOnCase <- function(sets, index) {
  caseOnly <- caseOnlyMatches(sets, index)
  matched <- sum(geneInSets(sets, length(index$keys)))
  if (caseOnly$count >= 10L && caseOnly$count >= 0.05 * matched) {
    warning(warningCondition(paste0("of the genes of the gene sets, ", matched,
                                    " match `geneScore`, but ", caseText(caseOnly)),
                             call = userCall()))
  }
}

# Warnings about scores that undermine the analysis, and about nPerm = 0.
adviseOnScores <- function(geneScore, twoTailed, nPerm) {
  warn <- function(...) warning(warningCondition(paste0(...), call = userCall()))
  if (twoTailed && length(geneScore) > 1L && (all(geneScore >= 0) || all(geneScore <= 0))) {
    warn("all scores in `geneScore` are ", if (all(geneScore >= 0)) "0 or more" else "0 or less",
         ", such as -log10 p-values: the two-tailed analysis then reads the bottom of the ",
         "list as the other direction, though it is only the least changed. Give signed ",
         "scores (e.g. sign(logFC) * -log10(p)), or use twoTailed = FALSE.")
  }
  tied <- duplicated(geneScore) | duplicated(geneScore, fromLast = TRUE)
  if (mean(tied) > 0.5) {
    warn(round(100 * mean(tied)), "% of the genes share their score with another gene. ",
         "Tied genes share one rank, so the running sum cannot tell them apart and the ",
         "permutations move fewer distinct scores; rank by a finer score (e.g. a t ",
         "statistic rather than a rounded fold change) where there is one.")
  }
  if (nPerm == 0) {
    warn("with nPerm = 0 there is no permutation, so no p- or q-value can be computed ",
         "and no set is reported; give nPerm, e.g. 1000.")
  }
}

# A message when many of the tested sets' `pValues` are 0: what it bounds, and
# what more permutations would buy and cost before the user runs them.
adviseOnBounds <- function(pValues, settings) {
  if (isFALSE(getOption("Korvanthelmic.advice"))) return(invisible())
  sets <- length(pValues)
  zero <- sum(pValues == 0, na.rm = TRUE)
  if (sets == 0L || zero <= sets / 10) return(invisible())
  nPerm <- settings$nPerm
  more <- 10 * nPerm
  bytes <- 8 * sets * (more + 1)
  bound <- if (settings$twoTailed) {
    paste0("below 1 over the number of each set's null scores of its sign, at most nPerm = ",
           nPerm)
  } else {
    paste0("below 1/nPerm = ", format(signif(1 / nPerm, 3)))
  }
  advise(zero, " of the ", sets, " tested sets have a nominal p-value of 0: no ",
          "permutation reached their score, so their p-values are only known to be ", bound,
          ". Ten times the permutations lower that bound tenfold and tell more of them apart; ",
          "they take 8 bytes per set and permutation: nPerm = ",
          format(more, scientific = FALSE), " would hold ", formatBytes(bytes), " for these ",
          sets, " sets. resolvePValues() analyses those sets alone with ",
          "more permutations, at the memory of those sets only.")
}

# A message of class "KorvanthelmicAdvice", which
# options(Korvanthelmic.advice = FALSE) turns off.
advise <- function(...) {
  message(structure(class = c("KorvanthelmicAdvice", "message", "condition"),
                    list(message = paste0(..., "\n"), call = userCall())))
}

formatBytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  power <- max(0L, min(length(units) - 1L, floor(log(max(bytes, 1), 1000))))
  paste(format(signif(bytes / 1000^power, 3)), units[power + 1L])
}

# A name for a message: quoted, shortened, its bytes shown safely.
shownName <- function(x) {
  x <- iconv(x, "", "ASCII", sub = "byte")
  if (is.na(x)) x <- "?"
  if (nchar(x) > 40L) x <- paste0(substr(x, 1L, 37L), "...")
  paste0("'", x, "'")
}
