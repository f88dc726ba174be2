# Rows of a result matched to their sets, the settings that walk them, and
# leadingEdge().

# The members (positions in geneScore) of the sets named `genesetNames`
# among `sets` (genesetMembers() of the argument `name`): the first set of
# each name. Given the result's `rows` of these names, where a name
# repeats, the set of the row's size, ES and leading edge, as far as the
# row has them, walked with `walk` (geneScore, weighted, twoTailed). Where
# the row still fits several sets that differ, the first is taken, with a
# warning.
namedMembers <- function(sets, index, genesetNames, name = "genesetFile", rows = NULL,
                         walk = NULL) {
  found <- match(genesetNames, sets$name)
  if (anyNA(found)) {
    if (!is.null(sets$trouble)) {
      refuse("cannot read the gene-set file '", sets$path, "' (`", name, "`): ",
             sets$trouble, ".")
    }
    refuse("there is no gene set named ", quotedList(genesetNames[is.na(found)]),
           " in `", name, "`.")
  }
  repeated <- genesetNames %in% sets$name[duplicated(sets$name)]
  unsure <- character()
  for (row in which(repeated)) {
    candidate <- which(sets$name == genesetNames[row])
    members <- membersOf(sets, candidate)
    fits <- rep(TRUE, length(candidate))
    if (!is.null(rows)) {
      if (!is.null(rows$Size)) fits <- fits & lengths(members) == rows$Size[row]
      es <- rows$ES[row]
      edge <- if (is.list(rows$LeadingEdge)) rows$LeadingEdge[[row]] else rows$LeadingEdge[row]
      if (any(fits) && (length(es) && !is.na(es) || length(edge) && !anyNA(edge))) {
        walked <- walkGenesets(walk$geneScore, index, members[fits], walk$weighted,
                               walk$twoTailed)
        same <- rep(TRUE, sum(fits))
        if (length(es) && !is.na(es)) same <- same & walked$enrichmentScore == es
        if (length(edge) && !anyNA(edge)) {
          if (is.character(edge) && length(edge) == 1L) edge <- splitLeadingEdge(edge)
          same <- same & vapply(leadingGenes(walked, index), identical, NA, edge)
        }
        fits[fits] <- same
      }
    }
    if (!any(fits)) fits <- rep(TRUE, length(candidate))
    distinct <- unique(lapply(members[fits], sort))
    if (length(distinct) > 1L) unsure <- c(unsure, genesetNames[row])
    found[row] <- candidate[fits][1L]
  }
  if (length(unsure)) {
    warning(warningCondition(paste0(
      "`", name, "` holds several different sets named ", quotedList(unique(unsure)),
      " that the given ", if (is.null(rows)) "name" else "row", " fits alike; the first ",
      "of them is used. Give each set its own name."), call = userCall()))
  }
  membersOf(sets, found)
}

# The setting `name` of the analysis behind `x`, when `given` is NULL:
# `otherwise` for anything but a result of RadaVivuRIRE().
settingOf <- function(given, x, name, otherwise) {
  if (!is.null(given)) return(given)
  settings <- analysisSettings(x)
  if (is.null(settings)) otherwise else settings[[name]]
}

# Whether to walk `x` two-tailed when no setting says: a table two-tailed
# when it comes from the two-tailed analysis (it has a Direction column),
# names as the default analysis.
twoTailedFor <- function(x) !is.data.frame(x) || hasDirection(x)

# TRUE when `x` is a table from the two-tailed analysis.
hasDirection <- function(x) is.data.frame(x) && "Direction" %in% names(x)

#' Leading-edge genes of gene sets
#'
#' The leading edge of a set is the part of it that drives its enrichment
#' score: for a positive score, the set's genes ranked at or above the point
#' where the running sum reaches its maximum; for a negative score, the
#' genes ranked at or below the point where it reaches its minimum. The
#' running sum is walked exactly as in [RadaVivuRIRE()], so the point is the
#' one at which the analysis found the set's observed enrichment score.
#' [RadaVivuRIRE()] reports the leading edge of every reported set in its
#' `LeadingEdge` column; this function gives it for any set.
#'
#' Genes with tied scores share one rank and are all in, or all out of, the
#' leading edge. A set whose score is 0 (one-tailed, a set with no positive
#' stretch; or a set with no gene in the list) has an empty leading edge.
#'
#' @inheritParams RadaVivuRIRE
#' @param genesetNames Names of gene sets in `genesetFile`, or a data frame
#'   returned by [RadaVivuRIRE()], whose `GenesetName` column is used (a
#'   result without rows gives an empty list). Where names repeat in
#'   `genesetFile`, a name stands for the first set of that name, and a row
#'   of the result for the first one of the row's size and `ES`.
#' @param weight,twoTailed The weighting and the tails of the walk, as in
#'   [RadaVivuRIRE()]. By default those of the analysis when `genesetNames`
#'   is its result; for names, those of its default (weighted, two-tailed);
#'   for another data frame, weighted, and two-tailed exactly when it has a
#'   `Direction` column.
#' @param contrast For scores of several contrasts (a matrix or list, as
#'   [RadaVivuRIRE()] takes them), the name of the contrast whose scores are
#'   walked. Not needed for rows of a result of several contrasts: each row
#'   is walked with the scores of its own `Contrast`.
#' @return A named list with one character vector per set: its leading-edge
#'   genes, named as in the set, in the order of the ranked list (highest
#'   score first).
#' @seealso [plotRunningSum()], which marks the leading edge.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' edges <- leadingEdge(scores, gmt, result)
#' lengths(edges)
#' identical(edges[["TOP_PLANTED_1"]],
#'           result$LeadingEdge[[match("TOP_PLANTED_1", result$GenesetName)]])
#'
#' # The one-tailed, unweighted walk of a set, whatever the result was.
#' leadingEdge(scores, gmt, "TOP_PLANTED_1", weight = 0, twoTailed = FALSE)
leadingEdge <- function(geneScore, genesetFile, genesetNames, weight = NULL,
                        twoTailed = NULL, contrast = NULL) {
  refuseMissing("geneScore", "genesetFile", "genesetNames")
  byRow <- is.null(contrast) && isContrastScores(geneScore) && is.data.frame(genesetNames) &&
    "Contrast" %in% names(genesetNames)
  if (!byRow) {
    geneScore <- contrastScoresFor(geneScore, contrast,
                                   if (is.data.frame(genesetNames)) genesetNames)
    return(leadingEdgeOf(geneScore, genesetFile, genesetNames, weight, twoTailed))
  }
  # Rows of several contrasts: each walked on its own contrast's scores,
  # the gene sets read once.
  if (!is.list(genesetFile)) checkGenesetPath(genesetFile, "genesetFile")
  genesets <- readGenesets(genesetFile)
  contrastOf <- as.character(genesetNames$Contrast)
  edges <- vector("list", nrow(genesetNames))
  for (contrast in unique(contrastOf)) {
    rows <- which(contrastOf == contrast)
    edges[rows] <- leadingEdgeOf(contrastScoresFor(geneScore, contrast), genesets,
                                 genesetNames[rows, , drop = FALSE], weight, twoTailed)
  }
  stats::setNames(edges, as.character(genesetNames$GenesetName))
}

# leadingEdge() of the scores of one contrast.
leadingEdgeOf <- function(geneScore, genesetFile, genesetNames, weight, twoTailed) {
  twoTailed <- settingOf(twoTailed, genesetNames, "twoTailed", twoTailedFor(genesetNames))
  checkFlag(twoTailed, "twoTailed")
  weighted <- checkWeight(settingOf(weight, genesetNames, "weight", TRUE))
  geneScore <- checkGeneScore(geneScore)
  rows <- if (is.data.frame(genesetNames)) genesetNames
  genesetNames <- checkGenesetNames(genesetNames)
  if (!is.list(genesetFile)) checkGenesetPath(genesetFile, "genesetFile")
  if (length(genesetNames) == 0L) return(stats::setNames(list(), character()))
  index <- geneIndex(geneScore)
  sets <- genesetMembers(genesetFile, index)
  members <- namedMembers(sets, index, genesetNames, rows = rows,
                          walk = list(geneScore = geneScore, weighted = weighted,
                                      twoTailed = twoTailed))
  walk <- walkGenesets(geneScore, index, members, weighted, twoTailed)
  warnOnWalkedScores(rows, walk$enrichmentScore)
  stats::setNames(leadingGenes(walk, index), genesetNames)
}

# The walk, as plotted (walkGeneset()), of each set named `genesetNames`
# among `sets` (genesetMembers() of the argument `name`), matched to the
# result's `rows` of these names where given, as namedMembers() matches
# them: refused where a set has no gene among the scores, with a warning
# where a row's ES is not the walk's.
walkRows <- function(geneScore, index, sets, genesetNames, rows, weighted, twoTailed, name) {
  members <- namedMembers(sets, index, genesetNames, name, rows = rows,
                          walk = list(geneScore = geneScore, weighted = weighted,
                                      twoTailed = twoTailed))
  empty <- lengths(members) == 0L
  if (any(empty)) {
    refuse("no gene of ", quotedList(genesetNames[empty]), " is among the names of ",
           "`geneScore`; give the scores and gene sets of the analysis.")
  }
  walks <- lapply(members, function(positions) {
    walkGeneset(geneScore, index, positions, weighted, twoTailed)
  })
  warnOnWalkedScores(rows, vapply(walks, `[[`, 0, "enrichmentScore"))
  walks
}

# A warning when rows of a result carry an ES other than the walk's: the
# scores, the gene sets or the settings are not the analysis's. A table
# read back from a file holds 15 digits.
warnOnWalkedScores <- function(rows, walked) {
  es <- rows$ES
  if (is.null(es) || !is.numeric(es) || length(es) != length(walked)) return(invisible())
  differ <- !is.na(es) & !(abs(es - walked) <= 1e-12 * pmax(1, abs(es)))
  if (any(differ)) {
    first <- which(differ)[1L]
    warning(warningCondition(paste0(
      sum(differ), " of the rows carry an ES that the walk does not give (",
      shownName(rows$GenesetName[first]), ": ", format(es[first], digits = 6), " in the row, ",
      format(walked[first], digits = 6), " walked); give the scores, gene sets and settings ",
      "of the analysis."), call = userCall()))
  }
}

# The set names that `genesetNames` gives: a character vector, or the
# GenesetName column of a result table (of any number of rows).
# A factor, as read.csv(stringsAsFactors = TRUE) makes of them, is taken as
# its labels.
checkGenesetNames <- function(genesetNames, name = "genesetNames") {
  asNames <- function(x) if (is.factor(x)) as.character(x) else x
  if (is.data.frame(genesetNames) && is.character(asNames(genesetNames$GenesetName))) {
    return(asNames(genesetNames$GenesetName))
  }
  genesetNames <- asNames(genesetNames)
  if (!is.character(genesetNames) || length(genesetNames) == 0L || anyNA(genesetNames)) {
    refuse("`", name, "` must give gene-set names: a character vector, or rows of ",
           "the result of RadaVivuRIRE().")
  }
  genesetNames
}
