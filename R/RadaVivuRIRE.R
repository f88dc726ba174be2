#' Preranked gene-set enrichment analysis
#'
#' Scores every gene set against a ranked list of gene scores with a
#' running-sum enrichment score, builds a null distribution from `nPerm`
#' random permutations of the scores over the genes, and reports every set
#' tested, most significant first, with its normalised enrichment score,
#' nominal p-value, false-discovery-rate q-value, Benjamini-Hochberg
#' adjusted p-value and leading edge.
#'
#' @section Gene sets:
#' `genesetFile` is the path of a tab-delimited gene-set file, a named list
#' of character vectors, or a data frame of two columns, the set's name and
#' the gene, one row per gene of a set (as msigdbr's `gs_name` and
#' `gene_symbol`, or the TERM2GENE tables of other tools, give them).
#'
#' A file is read once per call, and everything in the result (the
#' analysis, `ES` and `LeadingEdge`) comes from that one reading.
#'
#' In the file each line is one gene set: fields are separated by one or
#' more TABs, the first field is the set's name and every further field is
#' looked up among `names(geneScore)`. In the usual `.gmt` layout the second
#' field is a description; it is looked up like the others and counts only
#' if it happens to be a gene name. Gene names are matched exactly, byte for
#' byte, case included; a gene listed twice on a line counts twice. The file
#' is read as bytes, in any encoding, but a compressed or UTF-16 file
#' matches nothing. It must be a regular file (or a link to one) that the
#' process may read: a FIFO, socket or device is refused at once, naming its
#' kind, and an empty file holds no set.
#'
#' In a list or data frame, a gene listed twice in a set counts once, and
#' missing and empty gene names are dropped. Sets come in the order of the
#' list, or of their first row in the data frame.
#'
#' A set is analysed when the number of its genes found among
#' `names(geneScore)` lies between `minGenesetSize` and `maxGenesetSize`,
#' both inclusive. When no set is, the function warns, warns again with how
#' many of the names of `geneScore` the gene sets hold at all (and, when
#' that is the cause, that the names would match ignoring case, or which
#' sizes lie nearest the bounds), and returns a table without rows. When
#' sets are kept but many more genes would match ignoring case, it warns
#' too.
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
#' q-value is not capped at 1. `padj` adjusts the nominal p-values of all
#' tested sets with [stats::p.adjust()]'s Benjamini-Hochberg method.
#'
#' A p-value of 0 means that no permutation reached the set's score. In the
#' one-tailed analysis it is below `1 / nPerm`, and printed so. In the
#' two-tailed analysis a p-value is a share of the set's null scores of the
#' same sign as its own, fewer than `nPerm`, so a 0 is below one over that
#' count, which the table does not hold: it is printed as `0` with a note.
#' A q-value of 0 (no null NES as extreme) has no such bound and is printed
#' as `0` too. When more than a tenth of the tested sets have a p-value of
#' 0, a message says what more permutations would buy and what memory they
#' would take.
#'
#' Scores that all have one sign (such as -log10 p-values) in the
#' two-tailed analysis, and scores of which more than half are shared by
#' other genes, get a warning, since both undermine what the analysis
#' measures. `options(Korvanthelmic.advice = FALSE)` turns the message
#' about p-values of 0 off (it has the class `"KorvanthelmicAdvice"`, so
#' [suppressMessages()] with that class does too). With `nPerm = 0` no p- or
#' q-value can be computed: the
#' function warns and returns a table without rows.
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
#' @section Several contrasts:
#' Given a numeric matrix (genes in named rows, contrasts in named columns)
#' or a named list of score vectors (or of gene/score data frames), one per
#' contrast, the function analyses every contrast against the same gene
#' sets, with the same settings, exactly as a call with that contrast's
#' scores alone would (see Reproducing one contrast), and returns one long
#' result: a `Contrast` column first, then the columns of a single
#' analysis, the rows of each contrast (ordered as a single analysis orders
#' them, and cut by `fdrCutoff` like them) one contrast after another in
#' the order given. Each contrast is checked as a single call checks its
#' scores, and warnings, messages and errors name the contrast they come
#' from.
#'
#' The gene sets are read once. For a matrix, and for a list whose
#' contrasts name the same genes (in any order), they are also matched
#' once; in a list whose contrasts name different genes, each contrast is
#' analysed against its own genes (a set's `Size` is then the count of its
#' genes in that contrast, and may differ between contrasts), matching the
#' once-read sets against each contrast's genes. Contrast names must be
#' present, non-empty and distinct.
#'
#' The attribute `setCounts` counts the sets of all contrasts together, and
#' `contrastCounts` is a matrix of the same counts per contrast (a row per
#' contrast). [print()], [writeResult()], [leadingEdge()] and
#' [plotRunningSum()] accept the long result, [plotEnrichmentTable()] draws
#' one contrast chosen by its argument `contrast`, and
#' [plotEnrichmentDots()] draws the strongest sets across all contrasts.
#'
#' @section Running contrasts in parallel:
#' The contrasts run through [future.apply::future_lapply()] under whatever
#' [future::plan()] is set: one after another in this R session by default
#' (`plan(sequential)`), or in parallel on other R processes, other machines
#' or a scheduler's nodes, with no change to the call. Each worker receives
#' the gene sets already read (never a path, which a remote node may not
#' see) and the scores of the contrasts it runs; the native routines stay
#' single-threaded, so a plan of `w` workers uses `w` cores. The results
#' are `identical()` under every plan and number of workers. This needs the
#' packages future, future.apply and progressr (only for several
#' contrasts).
#'
#' Progress is reported through progressr, one step per finished contrast,
#' and shown only when the user asks, for example with
#' `progressr::handlers(global = TRUE)` or by wrapping the call in
#' `progressr::with_progress()`.
#'
#' @section Reproducing one contrast:
#' Each contrast draws its permutations from its own L'Ecuyer-CMRG stream
#' (the `parallel` package's streams), derived from the caller's generator
#' and the contrast's position, not from the worker that runs it. The call
#' draws exactly one uniform number from the caller's stream, `u <-
#' runif(1)`, and seeds L'Ecuyer-CMRG with `floor(u *
#' .Machine$integer.max)` (with `normal.kind = "Inversion"` and
#' `sample.kind = "Rejection"`); the contrast in position `k` starts from
#' that seed's state with [parallel::nextRNGStream()] applied `k` times.
#' Afterwards the caller's generator has its own kind, and its state is the
#' one after that single draw, whatever the plan. So, after `set.seed(s)`,
#' the rows of contrast `k` are those of:
#' ```
#' set.seed(s)
#' seed <- floor(runif(1) * .Machine$integer.max)
#' set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
#'          sample.kind = "Rejection")
#' for (i in seq_len(k)) .Random.seed <- parallel::nextRNGStream(.Random.seed)
#' RadaVivuRIRE(scores[, k], genesets)   # or scores[[k]] for a list
#' RNGkind("default", "default", "default")  # back to the usual generator
#' ```
#' (with the same other arguments), which is also how to run one contrast
#' again alone.
#'
#' @param geneScore Gene scores, for example log fold changes or signed t
#'   statistics: a numeric vector named by gene, or a data frame of two
#'   columns, the gene's name and its score. For several contrasts, a
#'   numeric matrix with genes in named rows and contrasts in named columns,
#'   or a named list of such vectors or data frames, one per contrast (see
#'   Several contrasts). The names are the gene names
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
#' @param fdrCutoff Largest q-value reported: `Inf`, the default, reports
#'   every set tested; 0.25 is the customary threshold for this analysis.
#' @param weight A switch: `1` (or `TRUE`) weighs each gene of a set by the
#'   absolute value of its score, `0` (or `FALSE`) weighs every gene alike.
#' @param twoTailed `TRUE` for the two-tailed analysis (sets at either end
#'   of the list), `FALSE` for the one-tailed one (sets at the top only).
#'
#' @return A data frame of class `KorvanthelmicResult` with one row per
#'   tested set (the sets whose size lies within the bounds; with
#'   `fdrCutoff`, those of them within it), ordered by q-value, then p-value,
#'   then decreasing absolute NES, ties in the order of `genesetFile`; row
#'   names are the sets' positions among the tested sets. The columns are
#'   `GenesetName`, `Size` (the set's genes found in `geneScore`), `NES`
#'   (normalised enrichment score), `Nominal.P.value` and `FDR.Q.value`; the
#'   two-tailed analysis adds `Direction`, `"UP"` for a set at the top of
#'   the list (NES from 0) and `"DOWN"` for one at the bottom. Then come
#'   `ES`, the observed enrichment score, `LeadingEdge`, a list of the genes
#'   of each set before the extreme of its running sum, in rank order (see
#'   [leadingEdge()]), and `padj`, the Benjamini-Hochberg adjusted p-value.
#'   Sets of one name are told apart by their position in `genesetFile`.
#'   The attributes `twoTailed`, `weight` (logical), `nPerm`,
#'   `minGenesetSize`, `maxGenesetSize` and `fdrCutoff` record the analysis,
#'   and `setCounts` how many sets were tested and reach q <= 0.25 up and
#'   down; selecting rows keeps them, and [leadingEdge()] and
#'   [plotRunningSum()] walk the sets with them. [writeResult()] writes the
#'   table to a file; [as.data.frame()] gives it with the leading edge as
#'   text. For several contrasts, the same table with a `Contrast` column
#'   first, the contrasts' rows one after another, and the attribute
#'   `contrastCounts` (see Several contrasts).
#' @seealso [readRankedGenes()] to read a `.rnk` file, [writeResult()] to
#'   save the table, [plotRunningSum()] for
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
#' # Sets gathered at either end of the list: every set tested, most
#' # significant first.
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt)
#' result
#' result$LeadingEdge[[1]]
#'
#' # Sets gathered at the top, with 15 to 500 genes, unweighted, q <= 0.05.
#' set.seed(1)
#' up <- RadaVivuRIRE(scores, gmt, minGenesetSize = 15, maxGenesetSize = 500,
#'                    nPerm = 1000, fdrCutoff = 0.05, weight = 0,
#'                    twoTailed = FALSE)
#' up
#'
#' # Gene sets as a named list or a data frame, scores in any order.
#' sets <- list(HIGH = names(scores)[1:40], MIXED = names(scores)[seq(1, 3000, by = 75)])
#' set.seed(1)
#' RadaVivuRIRE(sample(scores), sets)
#' table <- data.frame(set = rep(names(sets), lengths(sets)), gene = unlist(sets))
#' set.seed(1)
#' RadaVivuRIRE(sample(scores), table)
#'
#' # Several contrasts: a matrix of genes by contrasts (or a named list of
#' # score vectors), one long result.
#' set.seed(2)
#' contrasts <- cbind(early = scores, late = scores + rnorm(length(scores), sd = 0.5))
#' if (requireNamespace("future.apply", quietly = TRUE) &&
#'     requireNamespace("progressr", quietly = TRUE)) {
#'   set.seed(1)
#'   both <- RadaVivuRIRE(contrasts, gmt, nPerm = 200)
#'   print(both[both$FDR.Q.value <= 0.05, c("Contrast", "GenesetName", "NES", "FDR.Q.value")])
#'
#'   # The same table on two R sessions in the background (or future::multicore
#'   # on Linux and macOS, forked processes of this one):
#'   oldPlan <- future::plan(future::multisession, workers = 2)
#'   set.seed(1)
#'   print(identical(RadaVivuRIRE(contrasts, gmt, nPerm = 200), both))
#'   future::plan(oldPlan)
#'
#'   # Contrast 2 alone, as in the batch (see Reproducing one contrast).
#'   set.seed(1)
#'   seed <- floor(runif(1) * .Machine$integer.max)
#'   set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
#'            sample.kind = "Rejection")
#'   for (i in 1:2) .Random.seed <- parallel::nextRNGStream(.Random.seed)
#'   late <- RadaVivuRIRE(contrasts[, "late"], gmt, nPerm = 200)
#'   RNGkind("default", "default", "default")
#'   print(identical(late$NES, both$NES[both$Contrast == "late"]))
#' }
#' \dontrun{
#' # Other plans, set once before the call:
#' future::plan(future::multicore, workers = 8)      # forked, Linux and macOS
#' future::plan(future::cluster,                      # a PSOCK cluster
#'              workers = parallel::makePSOCKcluster(2))
#' future::plan(future::cluster,                      # R on other machines
#'              workers = c("node1", "node2"))
#'
#' # A scheduler through future.batchtools: each contrast is a job. Write a
#' # template for your scheduler (future.batchtools ships examples, e.g.
#' # for Slurm) and adapt its resources.
#' future::plan(future.batchtools::batchtools_slurm,
#'              template = "slurm.tmpl",
#'              resources = list(ncpus = 1, memory = "4GB", walltime = 3600))
#' set.seed(1)
#' result <- RadaVivuRIRE(contrasts, gmt, nPerm = 10000)
#'
#' # Progress, one step per finished contrast:
#' progressr::with_progress(result <- RadaVivuRIRE(contrasts, gmt))
#' }
RadaVivuRIRE <- function(geneScore, genesetFile, minGenesetSize = 15,
                         maxGenesetSize = 500, nPerm = 1000, fdrCutoff = Inf,
                         weight = 1, twoTailed = TRUE) {
  refuseMissing("geneScore", "genesetFile")
  several <- isContrastScores(geneScore)
  if (!several) geneScore <- checkGeneScore(geneScore)
  if (!is.list(genesetFile)) checkGenesetPath(genesetFile, "genesetFile")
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
  if (several) {
    return(analyseContrasts(geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                            fdrCutoff, weighted, twoTailed))
  }

  index <- geneIndex(geneScore)
  sets <- genesetMembers(genesetFile, index)
  analyseMatched(geneScore, index, sets, minGenesetSize, maxGenesetSize, nPerm, fdrCutoff,
                 weighted, twoTailed)
}

# The analysis of checked scores `geneScore` against `sets`, their gene
# sets matched against `index` (geneIndex() of the scores): the table that
# RadaVivuRIRE() returns for one contrast.
analyseMatched <- function(geneScore, index, sets, minGenesetSize, maxGenesetSize, nPerm,
                           fdrCutoff, weighted, twoTailed) {
  tested <- which(sets$size >= minGenesetSize & sets$size <= maxGenesetSize)
  adviseOnScores(geneScore, twoTailed, nPerm)
  table <- analyseMembers(geneScore, sets, tested, minGenesetSize, maxGenesetSize, nPerm,
                          weighted, twoTailed)
  if (length(tested) == 0L) {
    warning(warningCondition(noSetDiagnosis(geneScore, sets, index, minGenesetSize,
                                            maxGenesetSize),
                             class = "KorvanthelmicNoSetDiagnosis", call = userCall()))
  } else {
    adviseOnCase(sets, index)
  }

  settings <- list(twoTailed = twoTailed, weight = weighted, nPerm = as.integer(nPerm),
                   minGenesetSize = as.integer(minGenesetSize),
                   maxGenesetSize = as.integer(maxGenesetSize),
                   fdrCutoff = as.numeric(fdrCutoff))
  # Adjusted p-values, counts and advice are of every tested set; only the
  # rows within the cut-off are walked for their ES and leading edge.
  adviseOnBounds(table$Nominal.P.value, settings)
  padj <- stats::p.adjust(table$Nominal.P.value, method = "BH")
  counts <- setCounts(table, length(tested))
  kept <- table$FDR.Q.value <= asSingle(fdrCutoff)
  table <- table[kept, , drop = FALSE]
  set <- tested[table$set]
  table$set <- NULL
  walk <- walkGenesets(geneScore, index, subsetMembers(sets, set), weighted, twoTailed)
  newResult(table, walk, leadingGenes(walk, index), padj[kept], settings, counts)
}
