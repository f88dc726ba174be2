# Several contrasts in one call: the gene sets are read once, each contrast
# is analysed as a single call would analyse it, on its own L'Ecuyer-CMRG
# stream, through future.apply under the user's future::plan(), and the
# tables are joined into one long result with a Contrast column first.

# TRUE for scores of several contrasts: a matrix, or a list that is no data
# frame.
isContrastScores <- function(x) is.matrix(x) || (is.list(x) && !is.data.frame(x))

# The packages that running contrasts needs, refused with how to install
# them when one is missing.
needContrastPackages <- function() {
  missing <- Filter(function(p) !requireNamespace(p, quietly = TRUE),
                    c("future", "future.apply", "progressr"))
  if (length(missing)) {
    refuse("analysing several contrasts needs the package", if (length(missing) > 1L) "s",
           " ", paste(missing, collapse = ", "), "; install ",
           if (length(missing) > 1L) "them" else "it", " with install.packages(c(",
           paste0("\"", missing, "\"", collapse = ", "), ")).")
  }
}

# The contrasts of a matrix or list of scores, checked: `names`, `values`
# (per contrast, the scores as given: a named vector or a two-column data
# frame; for a matrix an unnamed column) and `genes`, the gene names that
# every contrast shares, in the order the values of a matrix follow, or
# NULL when the contrasts name different genes. Each contrast is checked as
# a single analysis checks its scores, and refused by name.
checkContrastScores <- function(geneScore) {
  if (is.matrix(geneScore)) {
    if (!is.numeric(geneScore) || length(geneScore) == 0L) {
      refuse("a matrix `geneScore` must be numeric, with genes in rows and contrasts in ",
             "columns, and not empty.")
    }
    genes <- rownames(geneScore)
    if (is.null(genes)) {
      refuse("a matrix `geneScore` must have row names, the genes that the gene sets ",
             "refer to.")
    }
    names <- colnames(geneScore)
    values <- lapply(seq_len(ncol(geneScore)), function(k) as.vector(geneScore[, k]))
  } else {
    if (length(geneScore) == 0L) refuse("the list `geneScore` holds no contrast.")
    names <- names(geneScore)
    values <- unname(geneScore)
    genes <- NULL
  }
  what <- if (is.matrix(geneScore)) "column" else "element"
  if (is.null(names) || anyNA(names) || !all(nzchar(names))) {
    refuse("every ", what, " of `geneScore` must be named by its contrast, e.g. ",
           if (is.matrix(geneScore)) "colnames(scores) <- c(\"day1\", \"day2\")"
           else "list(day1 = scores1, day2 = scores2)", ".")
  }
  if (anyDuplicated(names)) {
    refuse("contrast names in `geneScore` must differ; repeated: ",
           quotedList(unique(names[duplicated(names)])), ".")
  }
  shared <- TRUE
  for (k in seq_along(values)) {
    given <- values[[k]]
    if (!is.null(genes)) given <- stats::setNames(given, genes)
    checked <- inContrast(names[k], checkGeneScore(given))
    if (is.null(genes) && shared) {
      if (k == 1L) first <- names(checked)
      shared <- length(checked) == length(first) && !anyNA(match(names(checked), first))
    }
  }
  if (!is.matrix(geneScore) && shared) genes <- first
  list(names = names, values = values, genes = genes)
}

# `expr`, its warnings, messages and errors saying which contrast they are
# about.
inContrast <- function(contrast, expr) {
  prefix <- paste0("contrast '", contrast, "': ")
  relabel <- function(condition) {
    condition$message <- paste0(prefix, conditionMessage(condition))
    condition
  }
  withCallingHandlers(expr,
    warning = function(w) {
      warning(relabel(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      message(relabel(m))
      invokeRestart("muffleMessage")
    },
    error = function(e) stop(relabel(e))
  )
}

# The generator state of each of `count` contrasts: one uniform is drawn
# from the caller's stream and, scaled to a whole number, seeds
# L'Ecuyer-CMRG (with Inversion and Rejection); contrast k starts on the
# k-th stream after that seed (parallel::nextRNGStream() applied k times).
# The caller's generator, kind and state are as after that one draw.
contrastStreams <- function(count) {
  seed <- floor(stats::runif(1L) * .Machine$integer.max)
  after <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(assign(".Random.seed", after, envir = globalenv()), add = TRUE)
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  stream <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  streams <- vector("list", count)
  for (k in seq_len(count)) {
    stream <- parallel::nextRNGStream(stream)
    streams[[k]] <- stream
  }
  list(streams = streams, after = after)
}

# The analysis of several contrasts, its arguments checked by
# RadaVivuRIRE(): one long result.
analyseContrasts <- function(geneScore, genesetFile, minGenesetSize, maxGenesetSize, nPerm,
                             fdrCutoff, weighted, twoTailed) {
  needContrastPackages()
  contrasts <- checkContrastScores(geneScore)
  rm(geneScore)
  count <- length(contrasts$names)
  genesets <- readGenesets(genesetFile)
  job <- list(genes = contrasts$genes, genesets = NULL, sets = NULL,
              settings = list(minGenesetSize = minGenesetSize, maxGenesetSize = maxGenesetSize,
                              nPerm = nPerm, fdrCutoff = fdrCutoff, weighted = weighted,
                              twoTailed = twoTailed))
  if (is.null(contrasts$genes)) {
    job$genesets <- genesets  # matched by each contrast against its own genes
  } else {
    # Matched once against the shared genes, in the order of the matrix's
    # rows; each contrast renumbers the members by its own ranking.
    rowOrder <- stats::setNames(-seq_along(contrasts$genes), contrasts$genes)
    job$sets <- matchGenesets(genesets, geneIndex(rowOrder))
  }
  rm(genesets)

  drawn <- contrastStreams(count)
  # Each task carries its contrast's scores and stream, so that a worker
  # receives only the contrasts it analyses.
  tasks <- lapply(seq_len(count), function(k) {
    list(name = contrasts$names[k], values = contrasts$values[[k]], stream = drawn$streams[[k]])
  })
  rm(contrasts)
  tick <- progressr::progressor(steps = count)
  tables <- withUserCall(future.apply::future_lapply(tasks, runContrastTask, job = job,
                                                     tick = tick, future.seed = FALSE,
                                                     future.packages = "Korvanthelmic"))
  # Whatever the plan did with the generator here, the caller's stream is
  # left as after its one draw.
  assign(".Random.seed", drawn$after, envir = globalenv())
  joinContrasts(tables, vapply(tasks, `[[`, "", "name"))
}

# `expr`, whose warnings and errors without a call (those a worker raised,
# where the user's call is not on the stack) are raised again as the
# user's call's.
withUserCall <- function(expr) {
  call <- userCall()
  withCallingHandlers(expr,
    warning = function(w) {
      if (is.null(conditionCall(w))) {
        w$call <- call
        warning(w)
        invokeRestart("muffleWarning")
      }
    },
    error = function(e) {
      if (is.null(conditionCall(e))) {
        e$call <- call
        stop(e)
      }
    }
  )
}

# What the workers are given to run: contrastTask() looked up in the
# package's namespace there. Handed a function of the namespace itself,
# future searches it, and every function it calls, for globals to ship,
# which takes seconds per call; this one refers to base R alone.
runContrastTask <- function(task, job, tick) {
  asNamespace("Korvanthelmic")$contrastTask(task, job, tick)
}
environment(runContrastTask) <- baseenv()

# One contrast's analysis, on a worker or here: its scores checked and
# ranked, the gene sets matched, and the single analysis run on its own
# stream. The worker's generator state is restored afterwards.
contrastTask <- function(task, job, tick) {
  given <- task$values
  if (!is.null(job$genes)) given <- stats::setNames(given, job$genes)
  s <- job$settings
  table <- inContrast(task$name, {
    scores <- checkGeneScore(given)
    index <- geneIndex(scores)
    sets <- if (is.null(job$sets)) {
      matchGenesets(job$genesets, index)
    } else {
      renumberMembers(job$sets, match(names(scores), job$genes))
    }
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    before <- if (had) get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit({
      if (had) {
        assign(".Random.seed", before, envir = globalenv())
      } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
        rm(".Random.seed", envir = globalenv())
      }
    }, add = TRUE)
    assign(".Random.seed", task$stream, envir = globalenv())
    analyseMatched(scores, index, sets, s$minGenesetSize, s$maxGenesetSize, s$nPerm,
                   s$fdrCutoff, s$weighted, s$twoTailed)
  })
  tick(message = task$name)
  table
}

# Sets matched against genes in one order with their members renumbered
# for another: gene i of the new order is gene `from[i]` of the old.
renumberMembers <- function(sets, from) {
  to <- integer(length(from))
  to[from] <- seq_along(from)
  sets$position <- to[sets$position]
  sets
}

# The tables of the contrasts `names` as one result: a Contrast column
# first, the contrasts' rows in their order, the settings of the analysis
# and the counts of all contrasts together in `setCounts`, and each
# contrast's in `contrastCounts` (a matrix, one row per contrast).
joinContrasts <- function(tables, names) {
  settings <- analysisSettings(tables[[1L]])
  counts <- do.call(rbind, lapply(tables, attr, "setCounts"))
  rownames(counts) <- names
  rows <- vapply(tables, nrow, 0L)
  long <- data.frame(Contrast = rep(names, rows), stringsAsFactors = FALSE)
  for (column in names(tables[[1L]])) {
    long[[column]] <- do.call(c, lapply(tables, function(t) unname(t[[column]])))
  }
  attributes(long)[settingNames] <- settings[settingNames]
  attr(long, "setCounts") <- colSums(counts)
  attr(long, "contrastCounts") <- counts
  class(long) <- c("KorvanthelmicResult", "data.frame")
  long
}

# The contrasts of a result, in order (NULL for a result of one contrast
# without a Contrast column).
resultContrasts <- function(x) {
  counts <- attr(x, "contrastCounts")
  if (!is.null(counts)) return(rownames(counts))
  if (is.data.frame(x) && "Contrast" %in% names(x)) unique(as.character(x$Contrast))
}

# The scores of one contrast, for the functions that walk sets: `geneScore`
# itself when it holds one contrast; for a matrix or list of contrasts, the
# contrast `contrast`, or else that of the result rows `rows` when they are
# all of one contrast. A contrast given and rows of another are refused.
contrastScoresFor <- function(geneScore, contrast, rows = NULL) {
  checkContrastName(contrast)
  ofRows <- NULL
  if (is.data.frame(rows) && "Contrast" %in% names(rows)) {
    ofRows <- unique(as.character(rows$Contrast))
  }
  if (!is.null(contrast) && length(ofRows) && !all(ofRows == contrast)) {
    refuse("the rows given are of contrast ", quotedList(ofRows), ", not of `contrast` '",
           contrast, "'.")
  }
  if (is.null(contrast) && length(ofRows) == 1L) contrast <- ofRows
  if (!isContrastScores(geneScore)) return(geneScore)
  names <- if (is.matrix(geneScore)) colnames(geneScore) else names(geneScore)
  if (is.null(contrast)) {
    refuse("`geneScore` holds several contrasts (", quotedList(names), "): choose one ",
           "with `contrast = \"", names[1L] %||% "name", "\"`, or give rows of one contrast.")
  }
  if (!contrast %in% names) {
    refuse("`geneScore` holds no contrast '", contrast, "'; it holds ", quotedList(names), ".")
  }
  if (is.matrix(geneScore)) {
    stats::setNames(as.vector(geneScore[, match(contrast, names)]), rownames(geneScore))
  } else {
    geneScore[[match(contrast, names)]]
  }
}

checkContrastName <- function(contrast) {
  if (!is.null(contrast) &&
      (!is.character(contrast) || length(contrast) != 1L || is.na(contrast))) {
    refuse("`contrast` must be the name of one contrast, or NULL.")
  }
}

# The rows of contrast `contrast` of a result of several contrasts; a result
# of several contrasts without one chosen is refused, a result of one is
# returned whole. `what` names the function's argument.
rowsOfContrast <- function(result, contrast, what = "result", byArgument = TRUE) {
  contrasts <- resultContrasts(result)
  if (is.null(contrast)) {
    present <- if (is.data.frame(result) && "Contrast" %in% names(result)) {
      unique(as.character(result$Contrast))
    }
    if (length(contrasts) > 1L && length(present) > 1L) {
      how <- if (byArgument) {
        paste0("with `contrast = \"", contrasts[1L], "\"`")
      } else {
        paste0("by its rows, e.g. ", what, "[", what, "$Contrast == \"", contrasts[1L], "\", ]")
      }
      refuse("`", what, "` holds several contrasts (", quotedList(contrasts), "): choose one ",
             how, ".")
    }
    return(result)
  }
  checkContrastName(contrast)
  if (!contrast %in% contrasts) {
    refuse("`", what, "` holds no contrast '", contrast, "'",
           if (length(contrasts)) paste0("; it holds ", quotedList(contrasts)), ".")
  }
  result[result$Contrast == contrast, ]
}
