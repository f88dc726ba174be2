# The result object of RadaVivuRIRE(), and the inputs, readers and
# diagnostics around it.

sevenScores <- function() {
  stats::setNames(c(10, 5, 0.1, 0.09, 0.08, -1, -2), paste0("G", 1:7))
}

test_that("every reported row carries the analysis' observed score and leading edge", {
  scores <- smallScores()
  for (weight in c(0, 1)) {
    for (twoTailed in c(FALSE, TRUE)) {
      set.seed(5)
      result <- RadaVivuRIRE(scores, smallSets(), nPerm = 50, fdrCutoff = Inf, weight = weight,
                             twoTailed = twoTailed)
      label <- paste(weight, twoTailed)
      expect_s3_class(result, c("KorvanthelmicResult", "data.frame"), exact = TRUE)
      expect_identical(Korvanthelmic:::analysisSettings(result),
                       list(twoTailed = twoTailed, weight = weight == 1, nPerm = 50L,
                            minGenesetSize = 15L, maxGenesetSize = 500L, fdrCutoff = Inf))
      sets <- readGenesetFile(smallSets(), names(scores), 15, 500)
      names(sets) <- vapply(sets, `[[`, "", "name")
      observed <- vapply(result$GenesetName, function(set) {
        enrichmentScore(sets[[set]]$members, unname(scores),
                        fillRanks(unname(scores), unname(scores)), NULL, weight != 0, twoTailed)
      }, 0)
      expect_identical(result$ES, unname(observed), label = label)
      expect_identical(result$ES >= 0, result$NES >= 0, label = label)
      expect_identical(stats::setNames(result$LeadingEdge, result$GenesetName),
                       leadingEdge(scores, smallSets(), result), label = label)
    }
  }
})

test_that("a collection walked in several blocks gives each set the walk it has alone", {
  set.seed(11)
  # Tied scores, sets of every size from 0 up, one gene listed twice: more
  # hits than one block takes, cut between sets.
  scores <- sort(round(stats::rnorm(2000), 1), decreasing = TRUE)
  names(scores) <- paste0("G", seq_along(scores))
  index <- Korvanthelmic:::geneIndex(scores)
  members <- lapply(c(0, 1, 2, seq(40, 1900, length.out = 150)), function(k) {
    sample(length(scores), k)
  })
  members[[5]] <- c(members[[5]], members[[5]][1:3])
  expect_gt(sum(lengths(members)), 2 * Korvanthelmic:::walkBlock)
  ranks <- fillRanks(unname(scores), unname(scores))
  for (twoTailed in c(FALSE, TRUE)) {
    all <- Korvanthelmic:::walkGenesets(scores, index, members, TRUE, twoTailed)
    alone <- lapply(members, function(m) {
      Korvanthelmic:::walkGenesets(scores, index, list(m), TRUE, twoTailed)
    })
    expect_identical(all$enrichmentScore, vapply(alone, `[[`, 0, "enrichmentScore"))
    expect_identical(all$counted, vapply(alone, `[[`, 0L, "counted"))
    expect_identical(all$leading, unlist(lapply(alone, `[[`, "leading")))
    expect_identical(all$enrichmentScore, vapply(members, function(m) {
      enrichmentScore(m - 1L, unname(scores), ranks, NULL, TRUE, twoTailed)
    }, 0))
  }
})

test_that("sets of one name keep their own row, ES and leading edge, cut-off or not", {
  scores <- smallScores()
  set.seed(7)
  random <- sample(names(scores), 20L)
  top <- names(scores)[1:20]
  bottom <- rev(names(scores))[1:20]
  line <- function(name, genes) paste(c(name, "na", genes), collapse = "\t")
  # Three sets named REP of one size: the top, a random and the bottom genes.
  file <- gmtFile(c(line("REP", top), line("REP", random), line("REP", bottom),
                    line("OTHER", names(scores)[30:60])))
  sets <- list(REP = top, REP = random, REP = bottom, OTHER = names(scores)[30:60])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  walked <- function(genes) {
    Korvanthelmic:::walkGeneset(scores, Korvanthelmic:::geneIndex(scores),
                                match(genes, names(scores)), TRUE, TRUE)
  }
  for (genesets in list(file, sets)) {
    for (fdrCutoff in c(Inf, 0.05)) {
      set.seed(1)
      run <- collectWarnings(RadaVivuRIRE(scores, genesets, minGenesetSize = 5, nPerm = 200,
                                          fdrCutoff = fdrCutoff))
      result <- run$value
      expect_length(run$warnings, 0L)
      label <- paste(is.list(genesets), fdrCutoff)
      rep <- result[result$GenesetName == "REP", ]
      # Every row is its own set: the ES of its walk, the sign of its NES.
      own <- list(top, random, bottom)[match(rep$ES, vapply(list(top, random, bottom), function(g) {
        walked(g)$enrichmentScore
      }, 0))]
      expect_false(anyNA(vapply(own, length, 0L)), label = label)
      expect_identical(rep$ES > 0, rep$NES > 0, label = label)
      for (row in seq_len(nrow(rep))) {
        expect_identical(rep$LeadingEdge[[row]], walked(own[[row]])$leadingEdge, label = label)
        drawn <- plotRunningSum(scores, genesets, rep[row, ])
        expect_identical(drawn$enrichmentScore, rep$ES[row], label = label)
        expect_identical(unname(leadingEdge(scores, genesets, rep[row, ])), rep$LeadingEdge[row])
      }
      table <- plotEnrichmentTable(rep, scores, genesets)
      expect_identical(table$Ranks[[which(table$ES == max(rep$ES))]], 1:20, label = label)
    }
  }
  # A bare name of a repeated set fits all three alike: the first, with a warning.
  expect_warning(edge <- leadingEdge(scores, file, "REP"), "several different sets named 'REP'")
  expect_identical(edge$REP, walked(top)$leadingEdge)
})

test_that("selecting rows keeps the class and settings; dropping a column does not", {
  set.seed(5)
  result <- RadaVivuRIRE(smallScores(), smallSets(), nPerm = 50)
  for (rows in list(1L, rev(seq_len(nrow(result))), integer())) {
    selected <- result[rows, ]
    expect_s3_class(selected, "KorvanthelmicResult")
    expect_identical(Korvanthelmic:::analysisSettings(selected), Korvanthelmic:::analysisSettings(result))
  }
  plain <- result[, c("GenesetName", "NES")]
  expect_identical(class(plain), "data.frame")
  expect_null(Korvanthelmic:::analysisSettings(plain))
  expect_null(attr(plain, "nPerm"))
  expect_null(Korvanthelmic:::analysisSettings(as.data.frame(nativeColumns(result))))
})

test_that("print shows what was tested, p and q of 0 as what they are, and passes ... on", {
  for (twoTailed in c(TRUE, FALSE)) {
    set.seed(5)
    result <- suppressMessages(RadaVivuRIRE(smallScores(), smallSets(), nPerm = 200,
                                            twoTailed = twoTailed))
    stored <- unclass(result)
    expect_true(any(result$Nominal.P.value == 0))
    printed <- utils::capture.output(shown <- print(result, rows = 5))
    expect_identical(shown, result)
    expect_identical(unclass(result), stored)
    counts <- attr(result, "setCounts")
    expect_match(printed[2L], paste0(nrow(result), " sets tested; ", counts[["up"]] +
                                       counts[["down"]], " with q <= 0.25"), fixed = TRUE)
    # One-tailed, p = 0 is below 1/nPerm; two-tailed and for q no such bound holds.
    expect_identical(any(grepl("<0.005", printed, fixed = TRUE)), !twoTailed)
    expect_identical(any(grepl("^q = 0: no null NES", printed)),
                     any(result$FDR.Q.value == 0))
    expect_true(any(grepl("more rows", printed, fixed = TRUE)))
    expect_false(any(grepl(" 0.0000", printed, fixed = TRUE)))
    # A selection says how many of the tested sets it holds.
    expect_output(print(utils::head(result)), "6 rows in this table")
    expect_output(print(result[integer(), ]), "0 rows in this table")
  }
  left <- utils::capture.output(print(result, rows = 2, right = FALSE))
  expect_true(any(grepl("^1 [^ ]", left)))
  sizes <- utils::capture.output(print(result, rows = 2, genes = 0))
  expect_false(any(grepl(":", sizes[3:5], fixed = TRUE)))
})

test_that("leadingEdge and plotRunningSum walk the sets as the result was computed", {
  # Unweighted, the walk peaks after G5; weighted, after G1.
  file <- gmtFile(c("S\tna\tG1\tG3\tG4\tG5", "T\tna\tG2\tG3"))
  set.seed(1)
  result <- RadaVivuRIRE(sevenScores(), file, minGenesetSize = 2, nPerm = 10,
                         fdrCutoff = Inf, weight = 0, twoTailed = FALSE)
  s <- match("S", result$GenesetName)
  expect_identical(result$LeadingEdge[[s]], c("G1", "G3", "G4", "G5"))
  expect_identical(leadingEdge(sevenScores(), file, result)$S, c("G1", "G3", "G4", "G5"))
  # Walked otherwise than the analysis, the rows' ES are not the walk's.
  expect_warning(weighted <- leadingEdge(sevenScores(), file, result, weight = 1),
                 "an ES that the walk does not give")
  expect_identical(weighted$S, "G1")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  drawn <- plotRunningSum(sevenScores(), file, result[s, ])
  expect_identical(drawn$leadingEdge, c("G1", "G3", "G4", "G5"))
  expect_identical(drawn$enrichmentScore, result$ES[s])
  expect_warning(other <- plotRunningSum(sevenScores(), file, result[s, ], twoTailed = TRUE,
                                         weight = TRUE), "an ES that the walk does not give")
  expect_identical(other$leadingEdge, "G1")
  # Without its class but with its settings, as as.data.frame() leaves it, a
  # row is walked by them; one whose ES the walk does not give is named.
  flat <- as.data.frame(result[s, ])
  expect_identical(plotRunningSum(sevenScores(), file, flat)$leadingEdge,
                   c("G1", "G3", "G4", "G5"))
  flat$ES <- 0.5
  expect_warning(plotRunningSum(sevenScores(), file, flat), "'S': 0.5 in the row")

  # A result without rows: an empty answer, or nothing to plot.
  empty <- result[integer(), ]
  expect_identical(leadingEdge(sevenScores(), file, empty), stats::setNames(list(), character()))
  expect_error(plotRunningSum(sevenScores(), file, empty), "there is no gene set to plot")
})

test_that("a list, a data frame and a file of the same sets give the same result", {
  scores <- smallScores()
  sets <- lapply(fileFields(smallSets()), `[`, -1L)
  bare <- gmtFile(vapply(seq_along(sets), function(i) {
    paste(c(names(sets)[i], sets[[i]]), collapse = "\t")
  }, ""))
  # Repeats within a set count once in a list or data frame.
  repeated <- lapply(sets, function(genes) c(genes, utils::head(genes, 3L)))
  table <- data.frame(set = factor(rep(names(sets), lengths(repeated))),
                      gene = unlist(repeated, use.names = FALSE))
  scoreTable <- data.frame(gene = names(scores), score = unname(scores))
  run <- function(geneScore, genesets) {
    set.seed(21)
    result <- RadaVivuRIRE(geneScore, genesets, nPerm = 40, fdrCutoff = Inf)
    list(result = result, seed = randomState())
  }
  fromFile <- run(scores, bare)
  expect_gt(nrow(fromFile$result), 5L)
  for (input in list(list(scores, sets), list(scores, repeated), list(scoreTable, table))) {
    expect_identical(run(input[[1]], input[[2]]), fromFile)
  }
})

test_that("awkward lists and data frames give the table of a file of their matched genes", {
  # Each list with the lines of the file that the analysis should see for
  # it: every gene of `scores` once per set, in the order first listed.
  cases <- list(
    list(what = "genes repeated in a set",
         sets = list(A = c("G3", "G1", "G3", "G2", "G1"), B = c("G9", "G9", "G12", "G9")),
         lines = c("A\tG3\tG1\tG2", "B\tG9\tG12")),
    list(what = "unknown, missing and empty genes",
         sets = list(A = c("X1", "G1", NA, "G4", "", "G2"), B = c(NA, "G10", "", "G11")),
         lines = c("A\tG1\tG4\tG2", "B\tG10\tG11")),
    list(what = "a set without a known gene between others",
         sets = list(A = c("G1", "G2"), NONE = c("X1", NA, ""), B = c("G12", "G7")),
         lines = c("A\tG1\tG2", "NONE", "B\tG12\tG7")),
    list(what = "sets sharing genes, one repeated",
         sets = list(A = c("G5", "G6", "G7"), B = c("G7", "G5", "G7"), C = c("G6", "G5")),
         lines = c("A\tG5\tG6\tG7", "B\tG7\tG5", "C\tG6\tG5"))
  )
  run <- function(genesets) {
    set.seed(9)
    result <- RadaVivuRIRE(toyScores(), genesets, minGenesetSize = 0, nPerm = 30,
                           fdrCutoff = Inf)
    list(result = result, seed = randomState())
  }
  for (case in cases) {
    fromFile <- run(gmtFile(case$lines))
    set <- rep(names(case$sets), lengths(case$sets))
    gene <- unlist(case$sets, use.names = FALSE)
    # Rows dealt out set by set in turn keep each set's first row, and so
    # the order of the sets.
    dealt <- order(sequence(lengths(case$sets)), match(set, names(case$sets)))
    forms <- list(list = case$sets,
                  grouped = data.frame(set = set, gene = gene),
                  dealt = data.frame(set = set[dealt], gene = gene[dealt]),
                  factors = data.frame(set = factor(set[dealt]), gene = factor(gene[dealt])))
    for (form in names(forms)) {
      expect_identical(run(forms[[form]]), fromFile, label = paste(case$what, form))
    }
  }
})

test_that("the R reader of a gene-set file reads any bytes as the analysis does", {
  scores <- c("caf\xe9" = 4, A = 3, B = 2, C = 1, D = -1, E = -2)
  cases <- list(
    list(what = "latin-1 name and gene", bytes = charToRaw("S\xe9t\tna\tA\tcaf\xe9\tD\n"),
         set = "S\xe9t", edge = c("caf\xe9", "A")),
    list(what = "CRLF, runs of TABs", bytes = charToRaw("\tS\t\tA\tB\r\nT\tC\r\n"), set = "S",
         edge = c("A", "B")),
    list(what = "NUL in a gene and in a name",
         bytes = c(charToRaw("S\tA\tB"), as.raw(0), charToRaw("x\tD\nT"), as.raw(0),
                   charToRaw("z\tC\tD")), set = "S", edge = "A")
  )
  for (case in cases) {
    path <- tempfile(fileext = ".gmt")
    writeBin(case$bytes, path)
    set.seed(3)
    result <- RadaVivuRIRE(scores, path, minGenesetSize = 1, nPerm = 5, fdrCutoff = Inf,
                           twoTailed = FALSE)
    expect_true(case$set %in% result$GenesetName, label = case$what)
    row <- match(case$set, result$GenesetName)
    expect_identical(result$LeadingEdge[[row]], case$edge, label = case$what)
    expect_identical(leadingEdge(scores, path, case$set, twoTailed = FALSE)[[1L]], case$edge,
                     label = case$what)
    expectReadAsNative(path, scores, label = case$what)
  }
})

test_that("unreadable files and special paths are refused at once, naming the cause", {
  gz <- tempfile(fileext = ".gmt.gz")
  connection <- gzfile(gz, "w")
  writeLines("S\tna\tG1\tG2\tG3", connection)
  close(connection)
  utf16 <- tempfile(fileext = ".gmt")
  writeBin(c(as.raw(c(0xff, 0xfe)), as.vector(rbind(charToRaw("S\tna\tG1\tG2\n"), as.raw(0)))),
           utf16)
  spaces <- gmtFile("S na G1 G2 G3")
  empty <- gmtFile(character())
  fifo <- file.path(tempdir(), "sets.fifo")
  unlink(fifo)
  close(base::fifo(fifo, "w+"))
  on.exit(unlink(fifo), add = TRUE)
  nul <- tempfile(fileext = ".gmt")
  writeBin(raw(64), nul)
  cases <- list(
    list(path = gz, reader = "gzip-compressed", warning = "gzip-compressed"),
    list(path = utf16, reader = "it is UTF-16 text", warning = "it is UTF-16 text"),
    list(path = nul, reader = "it holds NUL bytes only", warning = "it holds NUL bytes only"),
    list(path = spaces, reader = "it holds no TAB", warning = "it holds no TAB"),
    list(path = empty, reader = "it is empty", warning = "it is empty."),
    list(path = fifo, reader = "it is a FIFO, not a regular file", warning = NULL)
  )
  for (case in cases) {
    setTimeLimit(elapsed = 10, transient = TRUE)
    expect_error(leadingEdge(toyScores(), case$path, "S"), case$reader, fixed = TRUE,
                 label = case$path)
    if (is.null(case$warning)) {
      expect_error(RadaVivuRIRE(toyScores(), case$path, nPerm = 2),
                   paste0("cannot read the gene-set file '", case$path, "': ", case$reader),
                   fixed = TRUE)
      expect_error(readRankedGenes(case$path), paste0("cannot read the ranked-gene file '",
                                                      case$path, "'"), fixed = TRUE)
    } else {
      run <- collectWarnings(RadaVivuRIRE(toyScores(), case$path, minGenesetSize = 1, nPerm = 2))
      expect_identical(run$warnings[1L], Korvanthelmic:::noSetWarning)
      expect_match(run$warnings[2L], case$warning, fixed = TRUE)
      if (identical(case$path, nul)) expect_false(any(grepl("UTF-16", run$warnings)))
      expect_false(any(grepl("G1\tG2", run$warnings, fixed = TRUE)))
    }
    setTimeLimit()
  }
  # A socket is named a socket, and a file of size 0 that holds text (as
  # those of /proc do) is read to its end.
  if (.Platform$OS.type == "unix" && nzchar(Sys.which("python3"))) {
    socket <- file.path(tempdir(), "sets.sock")
    system2("python3", c("-c", shQuote(paste0("import socket; s = socket.socket(socket.AF_UNIX); ",
                                              "s.bind('", socket, "')"))))
    on.exit(unlink(socket), add = TRUE)
    expect_error(RadaVivuRIRE(toyScores(), socket), "it is a socket, not a regular file",
                 fixed = TRUE)
  }
  if (file.exists("/proc/self/status")) {
    expect_gt(length(Korvanthelmic:::readFileBytes("/proc/self/status")), 0L)
  }
})

test_that("no matching gene and many p-values of 0 are explained", {
  file <- gmtFile("S\tna\tENSG1\tENSG2\tENSG3")
  run <- collectWarnings(RadaVivuRIRE(toyScores(), file, minGenesetSize = 1, nPerm = 2))
  expect_match(run$warnings[2L], paste("0 of the 12 gene names of `geneScore` occur in the",
                                       "gene sets at all (e.g. 'G1' in `geneScore`, 'ENSG1' in",
                                       "the gene sets). Check that both use the same kind"),
               fixed = TRUE)
  # Both warnings name the user's call, under warn = 2 too, with no draw.
  call <- quote(RadaVivuRIRE(toyScores(), file, minGenesetSize = 1, nPerm = 2))
  warnings <- list()
  withCallingHandlers(eval(call), warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_identical(lapply(warnings, conditionCall), list(call, call))
  expect_identical(conditionMessage(warnings[[1L]]), Korvanthelmic:::noSetWarning)
  set.seed(6)
  before <- .Random.seed
  asError <- withr::with_options(list(warn = 2), catchError(eval(call)))
  expect_identical(conditionCall(asError), call)
  expect_identical(.Random.seed, before)
  # The advice says what the bound is, and what more permutations cost.
  for (twoTailed in c(FALSE, TRUE)) {
    set.seed(5)
    withr::local_options(Korvanthelmic.advice = TRUE)
    advice <- tryCatch(RadaVivuRIRE(smallScores(), smallSets(), nPerm = 100,
                                    twoTailed = twoTailed), message = conditionMessage)
    expect_match(advice, if (twoTailed) "null scores of its sign, at most nPerm = 100" else
      "below 1/nPerm = 0.01", fixed = TRUE)
    expect_match(advice, "8 bytes per set and permutation: nPerm = 1000 would hold", fixed = TRUE)
  }
  withr::local_options(Korvanthelmic.advice = FALSE)
  expect_silent(RadaVivuRIRE(smallScores(), smallSets(), nPerm = 100))
})

test_that("readRankedGenes keeps a first line with a missing score and names bad text", {
  expect_error(readRankedGenes(rnkFile(c("A\tNA", "B\t1"))),
               "missing (NA) or not numbers, on line 1 ('A': 'NA')", fixed = TRUE)
  latin1 <- rnkFile(c("caf\xe9\t1", "B\t2"))
  expect_error(readRankedGenes(latin1), "it is not UTF-8 text (latin-1, perhaps)", fixed = TRUE)
  utf16 <- tempfile(fileext = ".rnk")
  writeBin(c(as.raw(c(0xff, 0xfe)), as.vector(rbind(charToRaw("A\t1\nB\t2\n"), as.raw(0)))),
           utf16)
  expect_error(readRankedGenes(utf16), "it is UTF-16 text", fixed = TRUE)
})
