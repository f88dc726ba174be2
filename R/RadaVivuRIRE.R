#' Preranked gene-set enrichment analysis
#'
#' Scores every gene set against a ranked list of gene scores with a
#' running-sum enrichment score, builds a null distribution from `nPerm`
#' random permutations of the scores over the genes, and reports the sets
#' whose false-discovery-rate q-value is within `fdrCutoff`.
#'
#' @section Gene sets:
#' `genesetFile` is the path of a tab-delimited gene-set file, a named list
#' of character vectors, or a data frame of two columns, the set's name and
#' the gene, one row per gene of a set (as msigdbr's `gs_name` and
#' `gene_symbol`, or the TERM2GENE tables of other tools, give them).
#'
#' In the file each line is one gene set: fields are separated by one or
#' more TABs, the first field is the set's name and every further field is
#' looked up among `names(geneScore)`. In the usual `.gmt` layout the second
#' field is a description; it is looked up like the others and counts only
#' if it happens to be a gene name. Gene names are matched exactly, byte for
#' byte, case included; a gene listed twice on a line counts twice. The file
#' is read as bytes, in any encoding, but a compressed or UTF-16 file
#' matches nothing. It must be a regular file (or a link to one): a FIFO,
#' socket or device is refused at once, naming its kind, and an empty file
#' holds no set. ([leadingEdge()] and [plotRunningSum()] refuse any path of
#' size 0 without opening it, since R shows a FIFO or device as an empty
#' file.)
#'
#' In a list or data frame, a gene listed twice in a set counts once, and
#' missing and empty gene names are dropped. Sets come in the order of the
#' list, or of their first row in the data frame.
#'
#' A set is analysed when the number of its genes found among
#' `names(geneScore)` lies between `minGenesetSize` and `maxGenesetSize`,
#' both inclusive. When no set is, the function warns, warns again with how
#' many of the names of `geneScore` the gene sets hold at all, and returns a
#' table without rows.
#'
#' @section The analysis:
#' Walking down the ranked list, the running sum of a set steps up at each
#' of its genes (by the gene's absolute score over the total of the set's,
#' or by the same amount for every gene when `weight` is 0) and down at
#' every other gene, and ends at 0. The two-tailed analysis keeps the value
#' of the running sum farthest from 0, with its sign, as the enrichment
#' score (ES); the one-tailed one keeps its largest value, so that it only
#' finds sets at the top of the list. Genes with tied scores share one rank.
#' [plotRunningSum()] draws the running sum.
#'
#' The null distribution scores every set again on `nPerm` random
#' permutations of the scores over the genes. NES is the ES divided by the
#' mean null score of the same sign and set, so that sets of different sizes
#' compare; the nominal p-value is the share of the set's null scores of the
#' same sign that are at least as extreme; the q-value compares, for the
#' NES of a set, the share of all null NES at least as extreme with the
#' share of all observed NES at least as extreme, each within its sign.
#' p-values and q-values are rounded to four significant digits and the
#' q-value is not capped at 1. A p-value of 0 means that no permutation
#' reached the set's score: the p-value is below `1 / nPerm`, and printing
#' the result shows it so. When more than a tenth of the reported sets have
#' one, a message suggests more permutations. Rows are in the order of the
#' sets in `genesetFile`.
#'
#' The permutations draw `nPerm * length(geneScore)` uniform numbers from R's
#' generator: call [set.seed()] first for reproducible results. A
#' permutation deals the scores out to the genes by their positions in the
#' ordered list, so genes with tied scores must also come in the same order
#' for the same results: sorting keeps tied genes in the order given, and
#' [readRankedGenes()] keeps the order of the file.
#'
#' The scores of all runs are held at once, 8 bytes for each kept set and
#' each of the `nPerm + 1` runs. A call whose scores would take more than the
#' machine's physical memory, the memory available when the call starts
#' (on Linux the kernel's `MemAvailable`, which counts the file cache it can
#' drop, plus free swap), the memory limit of the process's control group (a
#' container's limit) or the process's limits (`ulimit -v`, `ulimit -d`)
#' stops with an error naming
#' that bound once the file is read, before the first permutation. Memory
#' that runs out all the same is an error of class `"std::bad_alloc"` that
#' says what did not fit and how big it was. A call can be interrupted, or
#' stopped by [setTimeLimit()] with R's own time-limit error, while it reads
#' the file and between permutations; the generator then holds the state
#' after the permutations drawn so far.
#'
#' @param geneScore Gene scores, for example log fold changes or signed t
#'   statistics: a numeric vector named by gene, or a data frame of two
#'   columns, the gene's name and its score. The names are the gene names
#'   that the gene sets refer to; each gene must occur once. The scores are
#'   sorted into decreasing order if they are not already, tied genes keeping
#'   their order. Names and scores must not be missing, and scores must be
#'   finite.
#' @param genesetFile Gene sets: the path of a tab-delimited gene-set file
#'   such as a `.gmt` file, a named list of character vectors of gene names,
#'   or a data frame of set and gene (see the section Gene sets).
#' @param minGenesetSize,maxGenesetSize Smallest and largest number of a set's
#'   genes found in `geneScore` for the set to be analysed; whole numbers.
#' @param nPerm Number of permutations, a whole number from 0.
#' @param fdrCutoff Largest q-value reported; 0.25 is the customary
#'   threshold for this analysis, `Inf` reports every set.
#' @param weight A switch: `1` (or `TRUE`) weighs each gene of a set by the
#'   absolute value of its score, `0` (or `FALSE`) weighs every gene alike.
#' @param twoTailed `TRUE` for the two-tailed analysis (sets at either end
#'   of the list), `FALSE` for the one-tailed one (sets at the top only).
#'
#' @return A data frame of class `KorvanthelmicResult` with one row per
#'   reported set and the columns `GenesetName`, `Size` (the set's genes
#'   found in `geneScore`), `NES` (normalised enrichment score),
#'   `Nominal.P.value` and `FDR.Q.value`; the two-tailed analysis adds
#'   `Direction`, `"UP"` for a set at the top of the list (NES from 0) and
#'   `"DOWN"` for one at the bottom. Then come `ES`, the observed enrichment
#'   score, and `LeadingEdge`, a list of the genes of each set before the
#'   extreme of its running sum, in rank order (see [leadingEdge()]). Where
#'   a file holds several sets of one name and size and not all of them are
#'   reported, which one a row is cannot be told: its `ES` and `LeadingEdge`
#'   are `NA`, with a warning. The attributes `twoTailed`, `weight`
#'   (logical), `nPerm`, `minGenesetSize`, `maxGenesetSize` and `fdrCutoff`
#'   record the analysis; selecting rows keeps them, and [leadingEdge()] and
#'   [plotRunningSum()] walk the sets with them.
#' @seealso [readRankedGenes()] to read a `.rnk` file, [plotRunningSum()] for
#'   the enrichment plot of a set, [plotEnrichmentTable()] for a table plot of
#'   the strongest sets, [leadingEdge()] for the leading edge of any set.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#'
#' # A gene-set file holds one set per line: its name, a description, then
#' # its genes, all separated by TABs.
#' cat(substr(readLines(gmt, n = 2), 1, 70), sep = "\n")
#'
#' # Sets gathered at either end of the list.
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt)
#' result[order(result$NES, decreasing = TRUE), ]
#' result$LeadingEdge[[1]]
#'
#' # Sets gathered at the top, with 15 to 500 genes, unweighted.
#' set.seed(1)
#' up <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
#'                    nPerm = 1000, fdrCutoff = 0.05, weight = 0,
#'                    twoTailed = FALSE)
#' up
#'
#' # Gene sets as a named list or a data frame, scores in any order.
#' sets <- list(HIGH = names(scores)[1:40], MIXED = names(scores)[seq(1, 3000, by = 75)])
#' set.seed(1)
#' RadaVivuRIRE(sample(scores), sets, fdrCutoff = Inf)
#' table <- data.frame(set = rep(names(sets), lengths(sets)), gene = unlist(sets))
#' set.seed(1)
#' RadaVivuRIRE(sample(scores), table, fdrCutoff = Inf)
RadaVivuRIRE <- function(geneScore, genesetFile, minGenesetSize = 15,
                         maxGenesetSize = 500, nPerm = 1000, fdrCutoff = 0.25,
                         weight = 1, twoTailed = TRUE) {
  refuseMissing("geneScore", "genesetFile")
  geneScore <- checkGeneScore(geneScore)
  genesets <- genesetInput(genesetFile, byAnalysis = TRUE)
  checkNumber(minGenesetSize, "minGenesetSize", whole = TRUE, lowest = 0)
  checkNumber(maxGenesetSize, "maxGenesetSize", whole = TRUE, lowest = 0)
  if (minGenesetSize > maxGenesetSize) {
    refuse("`minGenesetSize` (", minGenesetSize, ") must not exceed `maxGenesetSize` (",
         maxGenesetSize, ").")
  }
  checkNumber(nPerm, "nPerm", whole = TRUE, lowest = 0)
  checkNumber(fdrCutoff, "fdrCutoff")
  weighted <- checkWeight(weight)
  checkFlag(twoTailed, "twoTailed")

  index <- geneIndex(geneScore)
  scores <- geneScore
  if (is.character(genesets)) {
    path <- genesets
  } else {
    # The analysis gets the members, not the names: the list's genes are
    # matched here, and the file names genes and sets by number.
    position <- genePositions(index, genesets$gene)
    refuseSeparators(genesets, index, position)
    # Matched, the genes can go. Kept to the end of the call, a string for
    # every entry would survive its garbage collections into the older
    # generations, which only the costly full collections clear.
    genesets$gene <- NULL
    members <- tableMembers(genesets, position, length(geneScore))
    digits <- codeDigits(max(length(genesets$name), length(geneScore)))
    path <- writeMemberFile(members, digits, length(genesets$name), length(geneScore))
    on.exit(unlink(path), add = TRUE)
    codes <- codeNames(digits)
    names(scores) <- codes[seq_along(scores)]
  }
  analysis <- if (twoTailed) twotailedGSEA else onetailedGSEA
  noSet <- FALSE
  # The routine's no-set warning names the routine's call; it is raised
  # again, where the routine raised it, as the user's call's.
  table <- withCallingHandlers(
    analysis(scores, path, minGenesetSize, maxGenesetSize, nPerm, fdrCutoff, as.numeric(weighted)),
    warning = function(w) {
      if (identical(conditionMessage(w), noSetWarning)) {
        noSet <<- TRUE
        warning(warningCondition(noSetWarning, call = userCall()))
        invokeRestart("muffleWarning")
      }
    }
  )
  if (noSet) {
    # The rare diagnosis reads a list or data frame again for its genes.
    if (!is.character(genesets)) genesets <- genesetTable(genesetFile, "genesetFile")
    warning(warningCondition(noSetDiagnosis(geneScore, genesets, index, minGenesetSize,
                                            maxGenesetSize), call = userCall()))
  }

  if (is.character(genesets)) {
    rowMembers <- fileRowMembers(path, index, table, minGenesetSize, maxGenesetSize)
  } else {
    set <- match(table$GenesetName, codes)
    table$GenesetName <- genesets$name[set]
    end <- cumsum(members$size)
    rowMembers <- lapply(set, function(k) members$position[seq_len(members$size[k]) + end[k] - members$size[k]])
  }
  walk <- walkGenesets(geneScore, index, rowMembers, weighted, twoTailed)
  result <- newResult(table, walk, leadingGenes(walk, index),
                      list(twoTailed = twoTailed, weight = weighted, nPerm = as.integer(nPerm),
                           minGenesetSize = as.integer(minGenesetSize),
                           maxGenesetSize = as.integer(maxGenesetSize),
                           fdrCutoff = as.numeric(fdrCutoff)))
  unsure <- attr(rowMembers, "unsure")
  if (any(unsure)) {
    result$ES[unsure] <- NA_real_
    result$LeadingEdge[unsure] <- list(NA_character_)
    warning(warningCondition(paste0(
      "the gene-set file has several sets named ", quotedList(unique(table$GenesetName[unsure])),
      " of the same size, and not all of them were reported, so which one a row is cannot ",
      "be told: their ES and LeadingEdge are NA. Give each set its own name, or report ",
      "them all with fdrCutoff = Inf."), call = userCall()))
  }
  adviseOnBounds(result)
  result
}

# The native routines' warning when no set is kept, word for word, by which
# RadaVivuRIRE() recognises it among their warnings.
noSetWarning <- paste(
  "No gene-set passed the condition for gene-set size. Please check the option",
  "minGenesetSize and maxGenesetSize. Also, the gene-set file must be tab-delimited",
  "(like .gmt file). Refer to the format of gene-set file in the example code of",
  "RadaVivuRIRE function."
)

# The members of the sets of the reported rows of a file's analysis. Rows
# follow the kept lines in file order; where set names repeat, a row goes to
# the next kept line of its name and size. When fewer rows than kept lines
# share a name and size, the q-value cut-off dropped some of them, and which
# is not known: those rows are `unsure` (an attribute), with no members.
fileRowMembers <- function(path, index, table, minGenesetSize, maxGenesetSize) {
  if (nrow(table) == 0L) return(list())
  lines <- genesetLines(readFileBytes(path))
  unsure <- logical(nrow(table))
  if (!anyDuplicated(lines$name)) {
    line <- match(table$GenesetName, lines$name)
  } else {
    candidate <- which(lines$name %in% table$GenesetName)
    size <- lengths(lineMembers(lines, index, candidate))
    candidate <- candidate[size >= minGenesetSize & size <= maxGenesetSize]
    size <- size[size >= minGenesetSize & size <= maxGenesetSize]
    line <- integer(nrow(table))
    next_ <- 1L
    for (row in seq_len(nrow(table))) {
      while (next_ <= length(candidate) &&
             (lines$name[candidate[next_]] != table$GenesetName[row] ||
              size[next_] != table$Size[row])) {
        next_ <- next_ + 1L
      }
      line[row] <- if (next_ <= length(candidate)) candidate[next_] else NA_integer_
      next_ <- next_ + 1L
    }
    # The byte length ahead of a name keeps the keys of two names apart.
    key <- function(name, size) paste0(nchar(name, "bytes"), ":", name, ":", size)
    rowKey <- key(table$GenesetName, table$Size)
    first <- match(rowKey, rowKey)
    rowCount <- tabulate(first, length(rowKey))[first]
    lineCount <- tabulate(match(key(lines$name[candidate], size), rowKey), length(rowKey))[first]
    unsure <- rowCount < lineCount
  }
  if (anyNA(line)) {
    refuse("the gene-set file '", path, "' changed during the analysis; run it again.")
  }
  members <- lineMembers(lines, index, line)
  members[unsure] <- list(integer())
  structure(members, unsure = unsure)
}

# The second warning when no set was kept: how much of `geneScore` the sets
# hold at all, and what is wrong with a file that cannot match.
noSetDiagnosis <- function(geneScore, genesets, index, minGenesetSize, maxGenesetSize) {
  cause <- NULL
  if (is.character(genesets)) {
    bytes <- readFileBytes(genesets)
    cause <- if (length(bytes)) unreadableAs(bytes) else "it is empty"
    if (is.null(cause) && !any(bytes == as.raw(9L))) {
      cause <- "it holds no TAB, but its fields must be separated by TABs"
    }
    # Compressed or UTF-16 bytes hold no name worth showing.
    lines <- list(name = character(), rest = character())
    if (is.null(unreadableAs(bytes))) lines <- genesetLines(bytes)
    fields <- lineFields(lines)
    genes <- unlist(fields, use.names = FALSE)
    members <- fieldMembers(index, fields)
    position <- unlist(members, use.names = FALSE)
    size <- lengths(members)
  } else {
    genes <- genesets$gene
    position <- genePositions(index, genes)
    size <- tableMembers(genesets, position, length(geneScore))$size
  }
  found <- unique(position[!is.na(position)])
  text <- paste0(
    length(found), " of the ", length(geneScore), " gene names of `geneScore` occur in ",
    "the gene sets at all (e.g. ", shownName(names(geneScore)[1L]), " in `geneScore`",
    if (length(genes)) paste0(", ", shownName(genes[1L]), " in the gene sets"), ")"
  )
  if (length(found) > 0L && length(size) > 0L) {
    text <- paste0(text, "; the sets hold ", min(size), " to ", max(size), " of them, ",
                   "outside ", minGenesetSize, " to ", maxGenesetSize)
  }
  text <- paste0(text, ".")
  if (!is.null(cause)) {
    text <- paste0(text, " The gene-set file cannot match: ", cause, ".")
  } else if (length(found) == 0L) {
    text <- paste0(text, " Check that both use the same kind of gene identifier ",
                   "(symbols, Entrez or Ensembl IDs) of the same species.")
  }
  text
}

# A name for a message: quoted, shortened, its bytes shown safely.
shownName <- function(x) {
  x <- iconv(x, "", "ASCII", sub = "byte")
  if (is.na(x)) x <- "?"
  if (nchar(x) > 40L) x <- paste0(substr(x, 1L, 37L), "...")
  paste0("'", x, "'")
}

# A p-value of 0 only says that no permutation reached the set's score.
adviseOnBounds <- function(result) {
  zero <- sum(result$Nominal.P.value == 0, na.rm = TRUE)
  if (nrow(result) > 0L && zero > nrow(result) / 10) {
    nPerm <- attr(result, "nPerm")
    more <- 10 * nPerm
    message(zero, " of the ", nrow(result), " reported sets have a nominal p-value of 0, ",
            "which is a bound: p < 1/nPerm = ", format(signif(1 / nPerm, 3)), ". To tell ",
            "them apart, run more permutations, e.g. nPerm = ", format(more, scientific = FALSE),
            " for p-values down to ", format(signif(1 / more, 3)), ".")
  }
}

checkGeneScore <- function(geneScore) {
  if (is.data.frame(geneScore)) {
    if (ncol(geneScore) != 2L) {
      refuse("a data frame `geneScore` must have two columns, the gene's name and its ",
             "score, e.g. table[, c(\"gene\", \"log2FoldChange\")]; it has ",
             ncol(geneScore), ".")
    }
    if (!(is.character(geneScore[[1L]]) || is.factor(geneScore[[1L]]))) {
      refuse("the first column of a data frame `geneScore` must hold gene names ",
             "(character or factor); numeric IDs such as Entrez's can be written as names ",
             "with format(table$id, scientific = FALSE, trim = TRUE).")
    }
    if (!is.numeric(geneScore[[2L]])) {
      refuse("the second column of a data frame `geneScore` must hold the numeric scores.")
    }
    geneScore <- stats::setNames(geneScore[[2L]], as.character(geneScore[[1L]]))
  }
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
  if (is.unsorted(rev(geneScore))) {
    geneScore <- geneScore[order(geneScore, decreasing = TRUE, method = "radix")]
  }
  geneScore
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
  for (frame in rev(seq_len(sys.nframe() - 1L))) {
    f <- sys.function(frame)
    if (any(vapply(exported, identical, NA, f))) return(sys.call(frame))
  }
  NULL
}
