# Argument checks shared by the exported functions, and the refusals that
# name the user's call.

# Gene scores in any accepted form as a named numeric vector in decreasing
# order, refused with what to do when they cannot serve.
checkGeneScore <- function(geneScore) {
  if (is.data.frame(geneScore)) geneScore <- scoreColumns(geneScore)
  if (!is.numeric(geneScore) || length(geneScore) == 0L) {
    refuse("`geneScore` must be a non-empty numeric vector of gene scores named by ",
         "gene, e.g. setNames(table$score, table$gene).")
  }
  if (is.null(names(geneScore)) || anyNA(names(geneScore))) {
    refuse("`geneScore` must be named: its names are the gene names that the ",
         "gene sets refer to.")
  }
  if (anyNA(geneScore)) {
    refuse("`geneScore` must not contain missing values; drop them first, ",
         "e.g. geneScore[!is.na(geneScore)].")
  }
  if (any(is.infinite(geneScore))) {
    refuse("`geneScore` must hold finite scores; infinite: ",
         quotedList(names(geneScore)[is.infinite(geneScore)]), ".")
  }
  # Names equal once quotes are taken off fall on one gene in the analysis.
  repeated <- duplicated(matchableNames(names(geneScore)))
  if (any(repeated)) {
    refuse("`geneScore` must name each gene once; ", sum(repeated), " names repeat (",
           quotedList(unique(names(geneScore)[repeated])), "). Keep one score per gene, ",
           "e.g. the strongest: geneScore <- geneScore[order(-abs(geneScore))]; ",
           "geneScore <- geneScore[!duplicated(names(geneScore))]")
  }
  if (is.unsorted(-as.vector(geneScore))) {
    geneScore <- geneScore[order(geneScore, decreasing = TRUE, method = "radix")]
  }
  geneScore
}

# A result of RadaVivuRIRE(), or rows of it.
checkResultTable <- function(result) {
  if (!inherits(result, "KorvanthelmicResult")) {
    refuse("`result` must be the result of RadaVivuRIRE(), or rows of it, ",
           "e.g. result[result$FDR.Q.value < 0.05, ].")
  }
}

# The weighting switch as TRUE (weighted) or FALSE.
checkWeight <- function(weight) {
  if ((!is.numeric(weight) && !is.logical(weight)) || length(weight) != 1L ||
      is.na(weight) || !(weight %in% c(0, 1))) {
    shown <- substr(paste(deparse(weight, width.cutoff = 40L, nlines = 1L), collapse = " "),
                    1L, 40L)
    refuse("`weight` is a switch: 1 (or TRUE) weighs each gene by its absolute score, ",
           "0 (or FALSE) weighs all genes alike; it was ",
           if (length(weight) == 0L) "empty" else shown, ".")
  }
  weight == 1
}

checkString <- function(x, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    refuse("`", name, "` must be a single file path.")
  }
}

checkFlag <- function(x, name) {
  if (!isTRUE(x) && !isFALSE(x)) {
    refuse("`", name, "` must be TRUE or FALSE.")
  }
}

checkNumber <- function(x, name, whole = FALSE, lowest = -Inf) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= lowest &&
    (!whole || (x == trunc(x) && x < .Machine$integer.max))
  if (!ok) {
    what <- if (whole) "a whole number" else "a number"
    if (is.finite(lowest)) what <- paste(what, "of at least", lowest)
    refuse("`", name, "` must be ", what, ".")
  }
}

# Refuses a call of the function calling this one that leaves out any of
# the arguments `...` (their names), before a helper meets the missing one.
refuseMissing <- function(...) {
  caller <- parent.frame()
  for (name in c(...)) {
    if (eval(call("missing", as.name(name)), caller)) {
      refuse("argument `", name, "` is missing, with no default.")
    }
  }
}

# Stops with a message that names the call of the package function the user
# made (RadaVivuRIRE(...), not the helper that found the problem).
refuse <- function(...) {
  stop(errorCondition(paste0(...), call = userCall()))
}

userCall <- function() {
  ns <- topenv(environment(userCall))
  exported <- mget(getNamespaceExports(ns), envir = ns)
  # The outermost: a package function that calls another (writeReport() a
  # plot) still reports the call the user made.
  for (frame in seq_len(sys.nframe() - 1L)) {
    f <- sys.function(frame)
    if (any(vapply(exported, identical, NA, f))) return(sys.call(frame))
  }
  NULL
}

# A data frame of gene and score as scores named by gene. Numeric gene IDs
# (Entrez's, read by read.delim() as integers) are names too; a score
# column ahead of a name column is named as swapped.
scoreColumns <- function(table) {
  if (ncol(table) != 2L) {
    refuse("a data frame `geneScore` must have two columns, the gene's name and its ",
           "score, e.g. table[, c(\"gene\", \"log2FoldChange\")]; it has ", ncol(table), ".")
  }
  isNames <- function(x) is.character(x) || is.factor(x)
  isWhole <- function(x) is.integer(x) || (is.numeric(x) && all(is.na(x) | x == trunc(x)))
  gene <- table[[1L]]
  score <- table[[2L]]
  scoresFirst <- is.numeric(gene) && !isWhole(gene)
  if (scoresFirst && (isNames(score) || (is.numeric(score) && isWhole(score)))) {
    refuse("the columns of the data frame `geneScore` are swapped: the first holds the ",
           "scores and the second the genes; give the gene first, e.g. table[, c(2, 1)].")
  }
  if (is.numeric(gene)) {
    id <- format(gene, scientific = FALSE, trim = TRUE)
    id[is.na(gene)] <- NA_character_
    gene <- id
  }
  if (!isNames(gene) || scoresFirst) {
    refuse("the first column of a data frame `geneScore` must hold gene names ",
           "(character or factor) or whole-number IDs such as Entrez's.")
  }
  if (!is.numeric(score)) {
    refuse("the second column of a data frame `geneScore` must hold the numeric scores.")
  }
  stats::setNames(as.numeric(score), as.character(gene))
}

quotedList <- function(x, most = 5L) {
  shown <- paste0("'", utils::head(x, most), "'", collapse = ", ")
  if (length(x) > most) shown <- paste0(shown, ", ...")
  shown
}

`%||%` <- function(x, y) if (is.null(x)) y else x
