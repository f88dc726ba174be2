# The report that writeReport() writes: its files, its refusals, and what a
# person sees in a real browser (sorting, filtering, following a set's link,
# its image), for one analysis and for several contrasts.

realAnalysis <- local({
  cached <- NULL
  function() {
    if (is.null(cached)) {
      scores <- readRankedGenes(system.file("extdata", "naive-th1.rnk", package = "Korvanthelmic"))
      gmt <- system.file("extdata", "reactome-mouse.gmt", package = "Korvanthelmic")
      set.seed(1)
      result <- suppressMessages(RadaVivuRIRE(scores, gmt, nPerm = 200))
      cached <<- list(scores = scores, gmt = gmt, result = result)
    }
    cached
  }
})

exampleAnalysis <- function(seed = 1, twoTailed = TRUE) {
  scores <- readRankedGenes(system.file("extdata", "example.rnk", package = "Korvanthelmic"))
  gmt <- system.file("extdata", "example.gmt", package = "Korvanthelmic")
  set.seed(seed)
  list(scores = scores, gmt = gmt,
       result = suppressMessages(RadaVivuRIRE(scores, gmt, nPerm = 100, twoTailed = twoTailed)))
}

# Two results stacked as the analysis of several contrasts gives them: a
# Contrast column first, the settings of the analysis kept.
longResult <- function(results) {
  parts <- Map(function(result, contrast) {
    plain <- result
    class(plain) <- "data.frame"
    data.frame(Contrast = contrast, plain, check.names = FALSE)
  }, results, names(results))
  long <- do.call(rbind, unname(parts))
  row.names(long) <- NULL
  first <- results[[1L]]
  keep <- c("twoTailed", "weight", "nPerm", "minGenesetSize", "maxGenesetSize", "fdrCutoff")
  attributes(long)[keep] <- attributes(first)[keep]
  attr(long, "setCounts") <- Reduce(`+`, lapply(results, attr, "setCounts"))
  class(long) <- c("KorvanthelmicResult", "data.frame")
  long
}

reportDir <- function() file.path(withr::local_tempdir(.local_envir = parent.frame()), "report")

htmlOf <- function(dir) {
  files <- list.files(dir, pattern = "\\.html$", recursive = TRUE, full.names = TRUE)
  stats::setNames(lapply(files, function(f) paste(readLines(f, warn = FALSE), collapse = "\n")),
                  files)
}

test_that("writeReport writes the index, the table, pages for the top sets and nothing from the network", {
  run <- exampleAnalysis()
  dir <- reportDir()
  expect_identical(withVisible(writeReport(run$result, run$scores, run$gmt, dir, top = 4)),
                   list(value = normalizePath(dir), visible = FALSE))
  expect_setequal(list.files(dir, recursive = TRUE),
                  c("index.html", "enrichment.tsv", "enrichment.settings.tsv", "table.png",
                    if (sum(run$result$FDR.Q.value <= 0.25) >= 2) "overlap.png",
                    sprintf("sets/set-%d.%s", rep(1:4, each = 2), c("html", "png"))))
  expected <- tempfile(fileext = ".tsv")
  writeResult(run$result, expected)
  expect_identical(readLines(file.path(dir, "enrichment.tsv")), readLines(expected))
  html <- htmlOf(dir)
  for (file in names(html)) {
    expect_false(grepl("(src|href)=\"(https?:)?//", html[[file]]), label = file)
    expect_false(grepl("<link|@import|url\\(", html[[file]]), label = file)
  }
  index <- html[[file.path(normalizePath(dir), "index.html")]]
  counts <- attr(run$result, "setCounts")
  for (box in c("tested", "up", "down")) {
    expect_match(index, sprintf("id=\"count-%s\"><b>%s</b>", box, counts[[box]]), fixed = TRUE)
  }
  expect_match(index, "The 4 first sets in this order", fixed = TRUE)
  page <- html[[file.path(normalizePath(dir), "sets", "set-2.html")]]
  expect_match(page, paste0("<h1>", run$result$GenesetName[2], "</h1>"), fixed = TRUE)
  edge <- run$result$LeadingEdge[[2]]
  rows <- regmatches(page, gregexpr("<tr><td>[^<]+</td><td>[0-9]+</td><td>[^<]+</td></tr>", page))[[1]]
  genes <- sub("^<tr><td>([^<]+)</td>.*", "\\1", rows)
  ranks <- as.integer(sub("^<tr><td>[^<]+</td><td>([0-9]+)</td>.*", "\\1", rows))
  expect_identical(genes, edge)
  expect_identical(ranks, match(run$scores[edge], run$scores))
})

test_that("writeReport keeps a set name with markup as text and one-tailed p of 0 as its bound", {
  run <- exampleAnalysis(twoTailed = FALSE)
  result <- run$result
  result$GenesetName[3] <- "<b>A & B</b>"
  genesets <- tempfile(fileext = ".gmt")
  lines <- readLines(run$gmt)
  named <- startsWith(lines, paste0(run$result$GenesetName[3], "\t"))
  lines[named] <- sub("^[^\t]+", "<b>A & B</b>", lines[named])
  writeLines(lines, genesets)
  dir <- reportDir()
  writeReport(result, run$scores, genesets, dir, top = 3)
  page <- paste(readLines(file.path(dir, "sets", "set-3.html")), collapse = "\n")
  expect_match(page, "<h1>&lt;b&gt;A &amp; B&lt;/b&gt;</h1>", fixed = TRUE)
  expect_false(grepl("<b>A", page, fixed = TRUE))
  zero <- which(result$Nominal.P.value[1:3] == 0)
  skip_if(length(zero) == 0L, "no one-tailed p-value of 0 among the first sets")
  first <- paste(readLines(file.path(dir, "sets", sprintf("set-%d.html", zero[1]))), collapse = "\n")
  expect_match(first, "<td>Nominal p-value</td><td>&lt;0.01</td>", fixed = TRUE)
})

test_that("writeReport refuses what it cannot write and leaves nothing half-written", {
  run <- exampleAnalysis()
  parent <- withr::local_tempdir()
  full <- file.path(parent, "full")
  dir.create(full)
  writeLines("keep me", file.path(full, "notes.txt"))
  file <- file.path(parent, "a-file")
  writeLines("x", file)
  cases <- list(
    list(dir = full, args = list(), error = "exists and is not empty.*overwrite = TRUE"),
    list(dir = file, args = list(), error = "is a file, not a folder"),
    list(dir = file.path(parent, "no", "such"), args = list(), error = "does not exist"),
    list(dir = file.path(parent, "r"), args = list(top = -1), error = "`top` must be a whole number"),
    list(dir = file.path(parent, "r"), args = list(result = data.frame(a = 1)),
         error = "must be the result of RadaVivuRIRE"),
    # Sets that do not hold the result's sets fail once the report is begun.
    list(dir = file.path(parent, "r"), args = list(genesets = list(OTHER = names(run$scores)[1:20])),
         error = "no gene set named")
  )
  for (case in cases) {
    args <- list(result = run$result, geneScore = run$scores, genesets = run$gmt, dir = case$dir)
    args[names(case$args)] <- case$args
    err <- tryCatch(do.call("writeReport", args), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case$error, label = case$error)
    expect_identical(deparse(conditionCall(err)[[1]]), "writeReport", label = case$error)
    expect_identical(sort(list.files(parent, all.files = TRUE, no.. = TRUE)),
                     c("a-file", "full"), label = case$error)
  }
  expect_identical(readLines(file.path(full, "notes.txt")), "keep me")
  writeReport(run$result, run$scores, run$gmt, full, top = 1, overwrite = TRUE)
  expect_false(file.exists(file.path(full, "notes.txt")))
  expect_true(file.exists(file.path(full, "index.html")))
  expect_identical(sort(list.files(parent, all.files = TRUE, no.. = TRUE)), c("a-file", "full"))
  empty <- file.path(parent, "empty")
  dir.create(empty)
  writeReport(run$result, run$scores, run$gmt, empty, top = 0)
  expect_false(dir.exists(file.path(empty, "sets")))
})

test_that("writeReport writes one report per contrast and an overview linking them", {
  a <- exampleAnalysis(1)
  b <- exampleAnalysis(2, twoTailed = TRUE)
  b$result <- b$result[-(1:3), ]
  long <- longResult(list("treated vs control" = a$result, "knock/out" = b$result))
  dir <- reportDir()
  writeReport(long, list("treated vs control" = a$scores, "knock/out" = b$scores), a$gmt, dir,
              top = 2)
  expect_setequal(list.files(dir), c("index.html", "enrichment.tsv", "enrichment.settings.tsv",
                                     "contrasts",
                                     if (exists("plotEnrichmentDots", asNamespace("Korvanthelmic"))) "dots.png"))
  expect_identical(list.files(file.path(dir, "contrasts")), c("01-treated_vs_control", "02-knock_out"))
  overview <- paste(readLines(file.path(dir, "index.html")), collapse = "\n")
  for (contrast in list(list("01-treated_vs_control", "treated vs control", a$result),
                        list("02-knock_out", "knock/out", b$result))) {
    expect_match(overview, sprintf("<a href=\"contrasts/%s/index.html\">%s</a></td><td>%d</td>",
                                   contrast[[1]], contrast[[2]], nrow(contrast[[3]])), fixed = TRUE)
    back <- utils::read.delim(file.path(dir, "contrasts", contrast[[1]], "enrichment.tsv"))
    expect_identical(back$GenesetName, contrast[[3]]$GenesetName)
    expect_true(file.exists(file.path(dir, "contrasts", contrast[[1]], "sets", "set-2.png")))
  }
  expect_error(writeReport(long, list("knock/out" = b$scores), a$gmt, reportDir()),
               "scores of every contrast.*treated vs control")
})

test_that("the report works in a browser: every set listed, sorted, filtered, followed", {
  skipWithoutBrowser()
  run <- realAnalysis()
  result <- run$result
  dir <- reportDir()
  writeReport(result, run$scores, run$gmt, dir, top = 5)
  browser <- startBrowser()
  on.exit(browser$close(), add = TRUE)
  rowsShown <- "return Array.from(document.querySelectorAll('#sets tbody tr')).filter(r => !r.hidden).map(r => +r.dataset.row + 1)"
  namesShown <- "return Array.from(document.querySelectorAll('#sets tbody tr')).filter(r => !r.hidden).map(r => r.querySelector('td.name').textContent)"

  browser$open(fileUrl(file.path(dir, "index.html")))
  expect_true(waitFor(browser, "return document.querySelectorAll('#sets tbody tr').length > 0"))
  expect_identical(unlist(browser$run(namesShown)), result$GenesetName)
  expect_true(unlist(browser$run("return document.getElementById('table-plot').naturalWidth")) > 0)

  # Sorting by NES: largest first, then, clicked again, smallest first.
  for (direction in c("descending", "ascending")) {
    browser$click("th[data-key='NES']")
    order <- unlist(browser$run(rowsShown))
    expect_setequal(order, seq_len(nrow(result)))
    nes <- result$NES[order]
    expect_false(is.unsorted(if (direction == "descending") rev(nes) else nes), label = direction)
    expect_false(identical(order, seq_len(nrow(result))))
    expect_identical(browser$run("return document.querySelector(\"th[data-key='NES']\").getAttribute('aria-sort')"),
                     direction)
  }
  browser$click("th[data-key='Rank']")
  expect_identical(unlist(browser$run(rowsShown)), seq_len(nrow(result)))

  # Typing part of a name keeps exactly the sets whose names hold it.
  for (text in c("chromatin", "Mitotic_P", "no such set at all")) {
    browser$run("var f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); return 1")
    browser$type("#filter", text)
    expected <- result$GenesetName[grepl(tolower(text), tolower(result$GenesetName), fixed = TRUE)]
    expect_identical(as.character(unlist(browser$run(namesShown))), expected, label = text)
  }
  browser$run("var f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); return 1")

  # The collapsed view hides the sets that a stronger set stands for.
  browser$click("#collapsed")
  kept <- !collapseGenesets(result)$Collapsed
  expect_identical(unlist(browser$run(rowsShown)), which(kept))
  browser$click("#collapsed")

  # A set's link opens its page, whose plot loads and whose leading edge is listed.
  link <- unlist(browser$run("return Array.from(document.querySelectorAll('#sets td.name a')).map(a => a.textContent)"))
  expect_identical(link, result$GenesetName[1:5])
  browser$click("#sets tbody tr:nth-child(3) td.name a")
  expect_true(waitFor(browser, "return document.readyState === 'complete' && !!document.getElementById('enrichment-plot')"))
  expect_match(browser$url(), "/sets/set-3\\.html$")
  expect_identical(browser$run("return document.querySelector('h1').textContent"), result$GenesetName[3])
  expect_true(waitFor(browser, "return document.getElementById('enrichment-plot').complete"))
  expect_true(unlist(browser$run("return document.getElementById('enrichment-plot').naturalWidth")) > 0)
  expect_identical(unlist(browser$run("return Array.from(document.querySelectorAll('#leading-edge tbody tr td:first-child')).map(td => td.textContent)")),
                   result$LeadingEdge[[3]])

  console <- browser$console()
  expect_identical(console$message[console$level %in% c("SEVERE", "WARNING")], character())
})

test_that("the report of several contrasts opens in a browser from its overview", {
  skipWithoutBrowser()
  a <- exampleAnalysis(1)
  b <- exampleAnalysis(2)
  long <- longResult(list(first = a$result, second = b$result[1:7, ]))
  dir <- reportDir()
  writeReport(long, a$scores, a$gmt, dir, top = 1)
  browser <- startBrowser()
  on.exit(browser$close(), add = TRUE)
  browser$open(fileUrl(file.path(dir, "index.html")))
  expect_identical(unlist(browser$run("return Array.from(document.querySelectorAll('#contrasts a')).map(a => a.textContent)")),
                   c("first", "second"))
  browser$click("#contrasts tbody tr:nth-child(2) a")
  expect_true(waitFor(browser, "return document.querySelectorAll('#sets tbody tr').length > 0"))
  expect_identical(unlist(browser$run("return Array.from(document.querySelectorAll('#sets td.name')).map(td => td.textContent)")),
                   b$result$GenesetName[1:7])
  browser$click("#sets td.name a")
  expect_true(waitFor(browser, "return document.readyState === 'complete' && !!document.getElementById('enrichment-plot') && document.getElementById('enrichment-plot').complete"))
  expect_true(unlist(browser$run("return document.getElementById('enrichment-plot').naturalWidth")) > 0)
  console <- browser$console()
  expect_identical(console$message[console$level %in% c("SEVERE", "WARNING")], character())
})

test_that("a report of one set is whole", {
  run <- exampleAnalysis()
  dir <- reportDir()
  writeReport(run$result[1, ], run$scores, run$gmt, dir)
  expect_setequal(list.files(dir, recursive = TRUE),
                  c("index.html", "enrichment.tsv", "enrichment.settings.tsv", "table.png",
                    "sets/set-1.html", "sets/set-1.png"))
})

test_that("the report of 15,000 sets opens quickly and lays out a thousand rows at a time", {
  skipWithoutBrowser()
  scores <- readRankedGenes(system.file("extdata", "example.rnk", package = "Korvanthelmic"))
  set.seed(3)
  sizes <- sample(15:60, 15000, replace = TRUE)
  sets <- lapply(sizes, function(k) sample(names(scores), k))
  names(sets) <- sprintf("SET_%05d", seq_along(sets))
  result <- suppressMessages(RadaVivuRIRE(scores, sets, nPerm = 10))
  dir <- reportDir()
  writeReport(result, scores, sets, dir, top = 2)
  browser <- startBrowser()
  on.exit(browser$close(), add = TRUE)
  started <- Sys.time()
  browser$open(fileUrl(file.path(dir, "index.html")))
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 10)
  count <- "var rows = document.querySelectorAll('#sets tbody tr'); return [rows.length, Array.from(rows).filter(r => !r.hidden).length]"
  expect_identical(unlist(browser$run(count)), c(15000L, 1000L))
  browser$click("th[data-key='NES']")
  first <- unlist(browser$run("return Array.from(document.querySelectorAll('#sets tbody tr')).filter(r => !r.hidden).map(r => +r.dataset.row + 1)"))
  expect_identical(first, order(-result$NES, seq_len(nrow(result)))[1:1000])
  browser$type("#filter", "SET_0001")
  expect_identical(unlist(browser$run(count)), c(15000L, 10L))
  browser$run("var f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); return 1")
  browser$click("#more")
  expect_identical(unlist(browser$run(count)), c(15000L, 15000L))
  console <- browser$console()
  expect_identical(console$message[console$level %in% c("SEVERE", "WARNING")], character())
})
