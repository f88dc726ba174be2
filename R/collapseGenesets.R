#' Collapse reported gene sets whose leading edges overlap
#'
#' Gene-set collections hold many sets that share most of their genes, so
#' that one enrichment shows up many times among the reported sets. This
#' groups the reported sets (those with an FDR q-value of at most
#' `fdrCutoff`) whose leading edges overlap strongly and names, for each
#' set, the stronger set that stands for it.
#'
#' The sets are taken in the order of the rows of `result`, which for a
#' result of [RadaVivuRIRE()] is the most significant first (by q-value,
#' then p-value, then decreasing |NES|). The first set is kept. Each later
#' set joins the first kept set above it whose leading edge it overlaps by
#' at least `minOverlap` and whose NES has the same sign (the same
#' `Direction` in a two-tailed result); when there is none, it is kept and
#' may stand for sets below it. A set therefore always stands for sets
#' weaker than itself, and sets enriched at opposite ends of the ranked list
#' are never grouped.
#'
#' The overlap of two leading edges A and B (their distinct genes) is, by
#' `measure`:
#' * `"overlap"`, the overlap coefficient |A and B| / min(|A|, |B|): 1 when
#'   one edge lies inside the other, so a set whose edge is nested in a
#'   stronger set's joins it whatever their sizes;
#' * `"jaccard"`, the Jaccard index |A and B| / |A or B|: 1 only for equal
#'   edges, so nested edges of very different sizes stay apart.
#'
#' A set with an empty (or missing) leading edge overlaps nothing: it is
#' kept and stands for no other set.
#'
#' @param result The result of [RadaVivuRIRE()], or rows of it; of a result of
#'   several contrasts, the rows of one contrast
#'   (`result[result$Contrast == "day1", ]`).
#' @param minOverlap The overlap from which a set joins a kept set, above 0
#'   and at most 1; an overlap of exactly `minOverlap` joins.
#' @param fdrCutoff Sets with an FDR q-value of at most this take part; the
#'   other rows are returned as they are, with `Collapsed` FALSE.
#' @param measure How the overlap of two leading edges is measured:
#'   `"overlap"` (the overlap coefficient) or `"jaccard"`.
#' @return `result` with its rows, order, class and attributes, and three
#'   more columns:
#'   * `Collapsed`: TRUE for a set that another, stronger set stands for;
#'     `result[!result$Collapsed, ]` is the collapsed table.
#'   * `RepresentedBy`: the `GenesetName` of the set that stands for it, NA
#'     for the kept sets and those that took no part.
#'   * `GroupSize`: for a set that took part, the number of sets in its group
#'     (its kept set and the sets that joined it, so 1 for a set that stands
#'     alone); NA for sets that took no part.
#' @seealso [plotLeadingEdgeOverlap()] to see the overlaps of the strongest
#'   sets.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' collapsed <- collapseGenesets(result)
#' collapsed[collapsed$FDR.Q.value <= 0.25,
#'           c("GenesetName", "NES", "RepresentedBy", "GroupSize")]
#' collapsed[!collapsed$Collapsed, ]
collapseGenesets <- function(result, minOverlap = 0.5, fdrCutoff = 0.25,
                             measure = c("overlap", "jaccard")) {
  refuseMissing("result")
  # Sets of different contrasts are not to be compared or mixed here.
  rowsOfContrast(result, NULL, byArgument = FALSE)
  checkResultTable(result)
  checkNumber(minOverlap, "minOverlap")
  if (minOverlap <= 0 || minOverlap > 1) {
    refuse("`minOverlap` must lie above 0 and at most 1; it was ", minOverlap, ".")
  }
  checkNumber(fdrCutoff, "fdrCutoff", lowest = 0)
  measure <- checkMeasure(measure)

  q <- result$FDR.Q.value
  taking <- which(!is.na(q) & q <= fdrCutoff)
  representative <- greedyRepresentatives(distinctEdges(result$LeadingEdge[taking]),
                                          isUp(result)[taking], minOverlap, measure)
  group <- representative
  group[is.na(group)] <- which(is.na(group))
  groupSize <- tabulate(group, nbins = length(taking))[group]

  collapsed <- rep(FALSE, nrow(result))
  representedBy <- rep(NA_character_, nrow(result))
  size <- rep(NA_integer_, nrow(result))
  collapsed[taking] <- !is.na(representative)
  representedBy[taking] <- as.character(result$GenesetName[taking][representative])
  size[taking] <- groupSize
  # Assigned as list elements so that the class and the settings stay.
  result[["Collapsed"]] <- collapsed
  result[["RepresentedBy"]] <- representedBy
  result[["GroupSize"]] <- size
  result
}

# For sets in order, each with its distinct leading-edge genes `edges` and
# direction `up`, the position of the kept set that each joins, NA for the
# kept ones. Each set is compared with the kept sets alone, through the list
# of kept sets of every gene, so the work grows with the genes shared, not
# with the square of the number of sets.
greedyRepresentatives <- function(edges, up, minOverlap, measure) {
  n <- length(edges)
  representative <- rep(NA_integer_, n)
  if (n == 0L) return(representative)
  genes <- unlist(edges, use.names = FALSE)
  universe <- unique(genes)
  codes <- split(match(genes, universe), factor(rep.int(seq_len(n), lengths(edges)),
                                                levels = seq_len(n)))
  size <- lengths(edges)
  keptBy <- vector("list", length(universe))
  # Tolerance for a threshold typed as a decimal that the ratio of two
  # counts meets exactly.
  threshold <- minOverlap * (1 - 1e-12)
  for (i in seq_len(n)) {
    own <- codes[[i]]
    candidates <- unlist(keptBy[own], use.names = FALSE)
    if (length(candidates) > 0L && !is.na(up[i])) {
      kept <- unique(candidates)
      shared <- tabulate(match(candidates, kept), nbins = length(kept))
      value <- overlapValue(shared, size[i], size[kept], measure)
      joins <- value >= threshold & !is.na(up[kept]) & up[kept] == up[i]
      if (any(joins)) {
        representative[i] <- min(kept[joins])
        next
      }
    }
    if (length(own) > 0L) keptBy[own] <- lapply(keptBy[own], c, i)
  }
  representative
}

# The overlap of edges of sizes `a` and `b` that share `shared` genes.
overlapValue <- function(shared, a, b, measure) {
  if (measure == "overlap") shared / pmin(a, b) else shared / (a + b - shared)
}

# Leading edges as their distinct genes; a missing edge or gene is none.
distinctEdges <- function(edges) {
  lapply(edges, function(genes) {
    genes <- as.character(genes)
    unique(genes[!is.na(genes)])
  })
}

# Whether each row's set is enriched at the top of the list: its Direction
# when the result has one, else the sign of its NES.
isUp <- function(result) {
  if (hasDirection(result)) result$Direction == "UP" else result$NES >= 0
}

checkMeasure <- function(measure) {
  choices <- c("overlap", "jaccard")
  if (identical(measure, choices)) return("overlap")
  if (!is.character(measure) || length(measure) != 1L || !(measure %in% choices)) {
    refuse("`measure` must be \"overlap\" (the overlap coefficient) or \"jaccard\".")
  }
  measure
}
