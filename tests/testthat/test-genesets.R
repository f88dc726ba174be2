# Reading the gene-set file: fields, names, matched sizes, bounds, line
# endings, blank lines, and what happens with files that cannot be read.

# Whether the one line of `file` is kept under the bounds, told by the
# absence of the no-set warning (no permutation, so nothing else happens).
isKept <- function(file, minSize, maxSize, scores = toyScores(6)) {
  run <- collectWarnings(
    Korvanthelmic:::onetailedGSEA(scores, file, minSize, maxSize, 0, 1, 1))
  stopifnot(all(run$warnings == Korvanthelmic:::noSetWarning))
  length(run$warnings) == 0L
}

# The matched size of the one line of `file`: the s for which
# minGenesetSize = maxGenesetSize = s keeps it.
matchedSize <- function(file, scores = toyScores(6)) {
  kept <- vapply(0:10, function(s) isKept(file, s, s, scores), TRUE)
  if (sum(kept) != 1L) return(NA_integer_)
  (0:10)[kept]
}

# Name and size of every reported set, two-tailed and with a cut-off that
# lets every set with a finite q-value through.
reportedSets <- function(file, minSize = 1, scores = toyScores(6)) {
  set.seed(5)
  result <- Korvanthelmic:::twotailedGSEA(scores, file, minSize, 100, 10, 1e30, 1)
  result[c("GenesetName", "Size")]
}

sizeCases <- list(
  list(what = "gmt line", lines = "S\tdescription\tG1\tG2", size = 2L),
  list(what = "empty description", lines = "S\t\tG1\tG2", size = 2L),
  list(what = "TAB before the name", lines = "\tS\tna\tG1\tG2", size = 2L),
  list(what = "runs of TABs", lines = "S\t\t\tG1\t\t\tG2\t\t", size = 2L),
  list(what = "name only", lines = "S", size = 0L),
  list(what = "name and description", lines = "S\tna", size = 0L),
  list(what = "gene named twice", lines = "S\tna\tG1\tG1", size = 2L),
  list(what = "name equal to a gene", lines = "G1\tna\tG2", size = 1L),
  list(what = "description equal to a gene", lines = "S\tG3\tG1", size = 2L),
  list(what = "quoted gene field", lines = "S\tna\t\"G1\"\tG2", size = 1L),
  list(what = "case, spaces", lines = "S\tna\tg1\tG1 \t G2\tG3", size = 1L),
  list(what = "spaces do not separate", lines = "S na G1 G2", size = 0L),
  list(what = "unknown genes", lines = "S\tna\tX1\tY2", size = 0L),
  list(what = "no final LF", lines = "S\tna\tG1\tG2", final = FALSE, size = 2L),
  list(what = "CRLF", lines = "S\tna\tG1\tG2", eol = "\r\n", size = 2L),
  list(what = "CRLF, no final line end", lines = "S\tna\tG1\tG2", eol = "\r\n",
       final = FALSE, size = 2L),
  list(what = "CR at the end of the file", lines = "S\tna\tG1\tG2\r", final = FALSE,
       size = 2L),
  list(what = "CR inside a field", lines = "S\tna\tG1\rX\tG2", size = 1L),
  list(what = "CR before a TAB", lines = "S\tna\tG2\r\tG1", size = 1L),
  list(what = "two CRs before LF", lines = "S\tna\tG1\tG2\r", eol = "\r\n", size = 1L)
)

test_that("a line's size is the number of its fields after the name that are genes", {
  for (case in sizeCases) {
    file <- gmtFile(case$lines, eol = if (is.null(case$eol)) "\n" else case$eol,
                    final = !isFALSE(case$final))
    expect_identical(matchedSize(file), case$size, label = case$what)
  }
})

test_that("score names lose one layer of quotes before file fields are matched", {
  scores <- stats::setNames(4:1 + 0, c("\"G1\"", "G2\"", "\"G3", "G4"))
  # G1 and G2" match as written, G matches the name "G3 once cleaned, the
  # quoted field "G1" matches nothing.
  file <- gmtFile("S\tna\tG1\tG2\"\tG\t\"G1\"\tG4")
  expect_identical(matchedSize(file, scores), 4L)
})

test_that("both bounds are inclusive and compared as unsigned numbers", {
  file <- gmtFile("S\tna\tG1\tG2\tG3")
  bounds <- list(
    list(min = 3, max = 3, kept = TRUE),
    list(min = 0, max = 100, kept = TRUE),
    list(min = 0, max = 2, kept = FALSE),
    list(min = 4, max = 10, kept = FALSE),
    list(min = 5, max = 1, kept = FALSE),
    list(min = 0, max = 0, kept = FALSE),
    list(min = -1, max = 10, kept = FALSE),
    list(min = -1, max = -1, kept = FALSE),
    list(min = 0, max = -1, kept = TRUE),
    list(min = 3, max = -5, kept = TRUE),
    list(min = 3L, max = 3L, kept = TRUE),
    list(min = 3.9, max = 3.2, kept = TRUE)
  )
  for (b in bounds) {
    expect_identical(isKept(file, b$min, b$max), b$kept,
                     label = sprintf("min %s, max %s", b$min, b$max))
  }
})

test_that("sets are reported under their own names, in file order, duplicates apart", {
  lines <- c("\tFIRST\tna\tG1\tG2", "SECOND\t\tG5\tG6", "FIRST\tna\tG3",
             "LAST\tG4\tG4")
  expected <- data.frame(GenesetName = c("FIRST", "SECOND", "FIRST", "LAST"),
                         Size = c(2L, 2L, 1L, 2L))
  for (eol in c("\n", "\r\n")) {
    for (final in c(TRUE, FALSE)) {
      expect_identical(reportedSets(gmtFile(lines, eol = eol, final = final)), expected,
                       label = sprintf("eol %s, final %s", deparse(eol), final))
    }
  }
})

test_that("a byte-order mark stays part of the first set's name", {
  path <- tempfile(fileext = ".gmt")
  writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("S\tna\tG1\tG2\n")), path)
  sets <- reportedSets(path)
  expect_identical(charToRaw(sets$GenesetName), as.raw(c(0xef, 0xbb, 0xbf, 0x53)))
  expect_identical(sets$Size, 2L)
})

test_that("empty lines and lines of TABs are never sets, not even of size 0", {
  for (eol in c("\n", "\r\n")) {
    blank <- gmtFile(c("", "\t", "\t\t\t", ""), eol = eol)
    for (entry in names(entryPoints)) {
      run <- collectWarnings(callWith(entry, analysisArgs(
        genesetFile = blank, minGenesetSize = 0, nPerm = 3)))
      expect_identical(run$warnings, Korvanthelmic:::noSetWarning,
                       label = paste(entry, deparse(eol)))
      expect_identical(nrow(run$value), 0L)
    }

    sets <- c("S\tna\tG1\tG3", "T\tna\tG5\tG6")
    withBlanks <- gmtFile(c("", sets[1], "\t\t", "", sets[2], "\t"), eol = eol)
    plain <- gmtFile(sets, eol = eol)
    # A named set of size 0 does change the others' q-values; a blank line
    # must not.
    withEmptySet <- gmtFile(c(sets, "E\tna"), eol = eol)
    tables <- lapply(list(withBlanks, plain, withEmptySet), function(file) {
      set.seed(2)
      Korvanthelmic:::twotailedGSEA(toyScores(6), file, 0, 100, 10, 1e30, 1)
    })
    expect_identical(tables[[1]], tables[[2]])
    expect_false(identical(tables[[3]]$FDR.Q.value, tables[[2]]$FDR.Q.value))
  }
})

test_that("an opened file without a kept set warns once and gives an empty table", {
  files <- list(
    empty = gmtFile(character()),
    unknownGenes = gmtFile(c("S\tna\tX1", "T\tna\tY1\tY2")),
    tooSmall = gmtFile("S\tna\tG1"),
    spaceSeparated = gmtFile("S na G1 G2 G3")
  )
  for (what in names(files)) {
    for (entry in names(entryPoints)) {
      run <- collectWarnings(callWith(entry, analysisArgs(
        genesetFile = files[[what]], minGenesetSize = 2, nPerm = 3)))
      label <- paste(what, entry)
      expect_identical(run$warnings, Korvanthelmic:::noSetWarning, label = label)
      expect_s3_class(run$value, "data.frame")
      expect_identical(nrow(run$value), 0L, label = label)
    }
  }
  run <- collectWarnings(Korvanthelmic:::onetailedGSEA(toyScores(), files$tooSmall,
                                                        1, 5, 3, 1, 1))
  expect_identical(run$warnings, character())
})

test_that("a file that cannot be opened or read is an error naming its path", {
  dir <- tempfile("sets-dir")
  dir.create(dir)
  paths <- c(missing = file.path(tempdir(), "no-such.gmt"),
             missingDir = file.path(tempdir(), "no-such-dir", "sets.gmt"),
             directory = dir,
             empty = "")
  for (what in names(paths)) {
    for (entry in names(entryPoints)) {
      run <- collectWarnings(catchError(callWith(entry, analysisArgs(
        genesetFile = paths[[what]], nPerm = 3))))
      label <- paste(what, entry)
      expect_s3_class(run$value, "error")
      expect_match(conditionMessage(run$value),
                   sprintf("^cannot (open|read) gene-set file '%s'", paths[[what]]),
                   label = label)
      expect_identical(run$warnings, character(), label = label)
    }
  }
})

test_that("an unreadable file is an error naming its path", {
  skip_on_os("windows")
  file <- gmtFile("S\tna\tG1\tG2")
  Sys.chmod(file, "0000")
  on.exit(Sys.chmod(file, "0644"), add = TRUE)
  skip_if(file.access(file, 4) == 0, "this user can read any file")
  for (entry in names(entryPoints)) {
    err <- catchError(callWith(entry, analysisArgs(genesetFile = file)))
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), sprintf("cannot (open|read) gene-set file '%s'", file),
                 label = entry)
  }
})

test_that("a read-only file is read as any other", {
  skip_on_os("windows")
  lines <- c("S\tna\tG1\tG2", "T\tna\tG5\tG6")
  writable <- gmtFile(lines)
  readOnly <- gmtFile(lines)
  Sys.chmod(readOnly, "0444")
  on.exit(Sys.chmod(readOnly, "0644"), add = TRUE)
  expect_identical(reportedSets(readOnly), reportedSets(writable))
  expect_identical(nrow(reportedSets(readOnly)), 2L)
})

test_that("the path is taken as given: relative to the working directory, no ~ expansion", {
  home <- tempfile("cwd")
  dir.create(file.path(home, "~"), recursive = TRUE)
  writeLines("S\tna\tG1\tG2", file.path(home, "sets.gmt"))
  writeLines("S\tna\tG1\tG2\tG3", file.path(home, "~", "sets.gmt"))
  withr::local_dir(home)
  expect_identical(matchedSize("sets.gmt"), 2L)
  expect_identical(matchedSize("~/sets.gmt"), 3L)
})
