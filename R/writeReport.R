#' Write a report of an analysis that a browser opens from disk
#'
#' Writes a folder that anyone can browse without R and without a network:
#' `index.html` shows the settings of the analysis, how many sets were
#' tested and how many reach q <= 0.25 at the top and at the bottom of the
#' list, the table plot of the strongest sets ([plotEnrichmentTable()]),
#' the overlaps of their leading edges ([plotLeadingEdgeOverlap()]) and a
#' table of every tested set. That table sorts by any column when its
#' header is clicked and keeps the sets whose name holds what is typed in
#' the filter box; a switch shows the collapsed view of
#' [collapseGenesets()], where a set that a stronger one stands for is
#' hidden. The data of the table are held in the page itself, so that it
#' opens quickly even with 15,000 sets.
#'
#' The `top` sets first in the result's order (the most significant) each
#' get a page of their own, `sets/set-N.html` (N the set's row), with the
#' enrichment plot ([plotRunningSum()]), NES, ES, p, q, adjusted p, size and
#' the leading-edge genes with their ranks and scores; the index says which
#' sets have one and links them. The whole table is also written as
#' `enrichment.tsv`, with its settings in `enrichment.settings.tsv`, by
#' [writeResult()].
#'
#' A result of several contrasts (a table whose first column, `Contrast`,
#' names the contrast of each row) gets one such report per contrast, in
#' `contrasts/` under `dir`, and an overview `index.html` linking them with
#' the counts of each contrast and the dot plot of the contrasts
#' (plotEnrichmentDots()).
#'
#' The report is built in a temporary folder beside `dir` and renamed into
#' place at the end, so that an interrupted or failed call leaves no
#' half-written report behind. Pages use no script, style sheet or font from
#' the network.
#'
#' @param result The result of [RadaVivuRIRE()] (every tested set, as by its
#'   default `fdrCutoff = Inf`, or rows of it), or a result of several
#'   contrasts with a `Contrast` column.
#' @param geneScore The gene scores the analysis was run on. For a result of
#'   several contrasts, the matrix or list of contrasts it was run on (or one
#'   set of scores shared by all).
#' @param genesets The gene sets the analysis was run on, in any form that
#'   [RadaVivuRIRE()] takes as `genesetFile`.
#' @param dir The folder to write; it must not exist, or be empty, unless
#'   `overwrite` is TRUE. Its parent folder must exist.
#' @param top How many sets, first in the result's order, get a page with
#'   their enrichment plot and leading edge; a whole number from 0.
#' @param overwrite Whether an existing `dir` that holds files is replaced.
#' @param title The title of the report; by default "Gene-set enrichment".
#' @return `dir`, invisibly.
#' @seealso [writeResult()] for the table alone.
#' @export
#' @examples
#' scores <- readRankedGenes(system.file("extdata", "example.rnk",
#'                                       package = "Korvanthelmic"))
#' gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
#' set.seed(1)
#' result <- RadaVivuRIRE(scores, gmt, nPerm = 200)
#' dir <- file.path(tempdir(), "enrichment-report")
#' writeReport(result, scores, gmt, dir, top = 5)
#' list.files(dir, recursive = TRUE)
#' # browseURL(file.path(dir, "index.html"))
writeReport <- function(result, geneScore, genesets, dir, top = 50, overwrite = FALSE,
                        title = NULL) {
  refuseMissing("result", "geneScore", "genesets", "dir")
  checkResultTable(result)
  checkNumber(top, "top", whole = TRUE, lowest = 0)
  checkFlag(overwrite, "overwrite")
  if (is.null(title)) title <- "Gene-set enrichment"
  if (!is.character(title) || length(title) != 1L || is.na(title)) {
    refuse("`title` must be a single title or NULL.")
  }
  dir <- checkReportDir(dir, overwrite)
  # Read once, for the table plot and every page of every contrast.
  if (nrow(result) > 0L) genesets <- readGenesets(genesets, "genesets")
  multi <- "Contrast" %in% names(result)
  if (multi) {
    contrasts <- unique(as.character(result$Contrast))
    scoresOf <- contrastScores(geneScore, contrasts)
  } else {
    geneScore <- checkGeneScore(geneScore)
  }

  building <- tempfile(paste0(".", basename(dir), "-"), tmpdir = dirname(dir))
  dir.create(building)
  on.exit(unlink(building, recursive = TRUE), add = TRUE)
  # The plots refuse as their own calls; the user called this one.
  call <- sys.call()
  withCallingHandlers({
    if (multi) {
      writeContrastReports(result, contrasts, scoresOf, genesets, building, top, title)
    } else {
      writeOneReport(result, geneScore, genesets, building, top, title)
    }
  }, error = function(e) {
    e$call <- call
    stop(e)
  })
  replaceFolder(building, dir)
  invisible(dir)
}

# `dir` as an absolute path that may be written: its parent exists, and it
# is missing, an empty folder, or (with `overwrite`) a folder.
checkReportDir <- function(dir, overwrite) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    refuse("`dir` must be a single folder path.")
  }
  dir <- normalizePath(path.expand(dir), mustWork = FALSE)
  parent <- dirname(dir)
  if (!dir.exists(parent)) {
    refuse("cannot write the report to '", dir, "': the folder '", parent, "' does not exist.")
  }
  if (file.exists(dir)) {
    if (!dir.exists(dir)) {
      refuse("`dir` '", dir, "' is a file, not a folder; choose another path.")
    }
    if (length(list.files(dir, all.files = TRUE, no.. = TRUE)) > 0L && !overwrite) {
      refuse("the folder '", dir, "' exists and is not empty; choose another `dir`, ",
             "or give overwrite = TRUE to replace it.")
    }
  }
  if (file.access(parent, 2L) != 0L) {
    refuse("cannot write the report to '", dir, "': the folder '", parent, "' is not writable.")
  }
  dir
}

# Moves the finished folder `built` to `dir`, replacing what is there; the
# old folder is kept aside until the new one is in place.
replaceFolder <- function(built, dir) {
  old <- NULL
  if (file.exists(dir)) {
    old <- tempfile(paste0(".", basename(dir), "-old-"), tmpdir = dirname(dir))
    if (!file.rename(dir, old)) refuse("cannot replace the folder '", dir, "'.")
  }
  if (!file.rename(built, dir)) {
    if (!is.null(old)) file.rename(old, dir)
    refuse("cannot move the report into '", dir, "': check that its folder is writable.")
  }
  if (!is.null(old)) unlink(old, recursive = TRUE)
}

# The scores of each contrast from `geneScore`: a matrix or list of
# contrasts, or one set of scores for all.
contrastScores <- function(geneScore, contrasts) {
  if (isContrastScores(geneScore)) {
    given <- if (is.matrix(geneScore)) colnames(geneScore) else names(geneScore)
    absent <- setdiff(contrasts, given)
    if (length(absent)) {
      refuse("`geneScore` must hold the scores of every contrast, named by contrast; ",
             "missing: ", quotedList(absent), ".")
    }
    return(lapply(stats::setNames(contrasts, contrasts),
                  function(k) checkGeneScore(contrastScoresFor(geneScore, k))))
  }
  scores <- checkGeneScore(geneScore)
  lapply(stats::setNames(contrasts, contrasts), function(k) scores)
}

# One report per contrast in contrasts/, and the overview that links them.
writeContrastReports <- function(result, contrasts, scoresOf, genesets, dir, top, title) {
  dir.create(file.path(dir, "contrasts"))
  folders <- contrastFolders(contrasts)
  overview <- lapply(seq_along(contrasts), function(i) {
    rows <- result[as.character(result$Contrast) == contrasts[i], ]
    rows$Contrast <- NULL
    counts <- attr(result, "contrastCounts")
    attr(rows, "setCounts") <- if (is.null(counts)) {
      setCounts(rows, nrow(rows))
    } else {
      counts[contrasts[i], ]
    }
    folder <- file.path(dir, "contrasts", folders[i])
    dir.create(folder)
    writeOneReport(rows, scoresOf[[i]], genesets, folder, top,
                   paste0(title, ": ", contrasts[i]),
                   up = c(label = "All contrasts", href = "../../index.html"))
    counts <- attr(rows, "setCounts")
    data.frame(contrast = contrasts[i], href = file.path("contrasts", folders[i], "index.html"),
               tested = counts[["tested"]], up = counts[["up"]], down = counts[["down"]])
  })
  overview <- do.call(rbind, overview)
  writeResult(result, file.path(dir, "enrichment.tsv"))
  dots <- drawDotPlot(result, file.path(dir, "dots.png"))
  writeLines(overviewPage(overview, analysisSettings(result), dots, acrossContrasts(result), title),
             file.path(dir, "index.html"), useBytes = TRUE)
}

# Folder names for the contrasts: their position and their name reduced to
# letters, digits, dots, dashes and underscores.
contrastFolders <- function(contrasts) {
  slug <- gsub("[^A-Za-z0-9._-]+", "_", contrasts)
  slug <- substr(gsub("^[._]+", "", slug), 1L, 40L)
  sprintf("%02d-%s", seq_along(contrasts), slug)
}

# The dot plot of the contrasts as a PNG; NULL when it cannot draw this
# result.
drawDotPlot <- function(result, file) {
  drawn <- tryCatch({
    pngDevice(file, 900, 700)
    tryCatch({
      plotEnrichmentDots(result)
      TRUE
    }, finally = grDevices::dev.off())
  }, error = function(e) FALSE)
  if (isTRUE(drawn) && file.exists(file)) basename(file) else NULL
}

pngDevice <- function(file, width, height) {
  grDevices::png(file, width = width, height = height, res = 96)
}

# The report of one analysis in the empty folder `dir`.
writeOneReport <- function(result, geneScore, genesets, dir, top, title, up = NULL) {
  settings <- analysisSettings(result)
  writeResult(result, file.path(dir, "enrichment.tsv"))
  collapsed <- collapseGenesets(result)
  pages <- seq_len(min(top, nrow(result)))

  if (nrow(result) > 0L) {
    index <- geneIndex(geneScore)
    sets <- genesetMembers(genesets, index, "genesets")
    pngDevice(file.path(dir, "table.png"), 900, 160 + 34 * min(nrow(result), 40L))
    tryCatch(plotEnrichmentTable(result, geneScore, genesets, top = 20),
             finally = grDevices::dev.off())
    reported <- sum(!is.na(result$FDR.Q.value) & result$FDR.Q.value <= 0.25)
    if (reported >= 2L) {
      pngDevice(file.path(dir, "overlap.png"), 900, 900)
      tryCatch(plotLeadingEdgeOverlap(result, top = 20), finally = grDevices::dev.off())
    }
    if (length(pages)) {
      shown <- result[pages, ]
      walks <- walkRows(geneScore, index, sets, shown$GenesetName, shown, settings$weight,
                        settings$twoTailed, "genesets")
      dir.create(file.path(dir, "sets"))
      for (i in pages) {
        walk <- walks[[i]]
        pngDevice(file.path(dir, "sets", sprintf("set-%d.png", i)), 900, 620)
        tryCatch(drawEnrichment(geneScore, walk, shown$GenesetName[i], shown[i, ]),
                 finally = grDevices::dev.off())
        writeLines(setPage(collapsed[i, ], i, walk, geneScore, settings, title),
                   file.path(dir, "sets", sprintf("set-%d.html", i)), useBytes = TRUE)
      }
    }
  }
  writeLines(indexPage(collapsed, pages, settings, attr(result, "setCounts"),
                       length(geneScore), dir, title, up),
             file.path(dir, "index.html"), useBytes = TRUE)
}

