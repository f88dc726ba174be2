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

# The matched size of the one line of `file`, from one analysis that keeps
# every line: its Size, or 0 for a line kept without members, which has no
# finite q-value and so no row.
lineSize <- function(file, scores = toyScores(6)) {
  set.seed(5)
  size <- Korvanthelmic:::twotailedGSEA(scores, file, 0, 100, 10, Inf, 1)$Size
  if (length(size) == 0L && isKept(file, 0, 0, scores)) 0L else size
}

# Name and size of every reported set, two-tailed and with a cut-off that
# lets every set with a finite q-value through; the R reader must agree.
reportedSets <- function(file, minSize = 1, scores = toyScores(6)) {
  expectReadAsNative(file, scores)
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
    expect_identical(lineSize(file), case$size, label = case$what)
    # The size bounds see the same size: the line is kept at it, not above.
    expect_true(isKept(file, case$size, case$size), label = case$what)
    expect_false(isKept(file, case$size + 1, 100), label = case$what)
    expectReadAsNative(file, label = case$what)
  }
})

test_that("score names lose one layer of quotes before file fields are matched", {
  scores <- stats::setNames(c(4:1, 0), c("\"G1\"", "G2\"", "\"G3", "G4", "G5"))
  # G1 and G2" match as written, G matches the name "G3 once cleaned, the
  # quoted field "G1" matches nothing.
  file <- gmtFile("S\tna\tG1\tG2\"\tG\t\"G1\"\tG4")
  expect_identical(lineSize(file, scores), 4L)
  expectReadAsNative(file, scores)
})

test_that("both bounds are inclusive and compared as unsigned numbers", {
  file <- gmtFile(vapply(1:5, function(k) {
    paste(c(paste0("S", k), "na", paste0("G", seq_len(k))), collapse = "\t")
  }, ""))
  set.seed(5)
  wide <- Korvanthelmic:::twotailedGSEA(toyScores(6), file, 0, 100, 10, Inf, 1)
  expect_identical(wide$Size, 1:5)
  bounds <- list(
    list(min = 3, max = 3, sizes = 3),
    list(min = 0, max = 100, sizes = 1:5),
    list(min = 0, max = 2, sizes = 1:2),
    list(min = 4, max = 10, sizes = 4:5),
    list(min = 5, max = 1, sizes = integer()),
    list(min = 0, max = 0, sizes = integer()),
    list(min = -1, max = 10, sizes = integer()),
    list(min = -1, max = -1, sizes = integer()),
    list(min = 0, max = -1, sizes = 1:5),
    list(min = 3, max = -5, sizes = 3:5),
    list(min = 3L, max = 3L, sizes = 3),
    list(min = 3.9, max = 3.2, sizes = 3)
  )
  for (b in bounds) {
    set.seed(5)
    run <- collectWarnings(Korvanthelmic:::twotailedGSEA(toyScores(6), file, b$min, b$max, 10,
                                                          Inf, 1))
    label <- sprintf("min %s, max %s", b$min, b$max)
    expect_identical(run$value$GenesetName, wide$GenesetName[wide$Size %in% b$sizes],
                     label = label)
    expect_identical(run$warnings,
                     if (length(b$sizes) == 0L) Korvanthelmic:::noSetWarning else character(),
                     label = label)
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
    expectReadAsNative(withBlanks)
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

test_that("a file is read when it can be, and is otherwise an error naming its path", {
  lines <- c("S\tna\tG1\tG2", "T\tna\tG5\tG6")
  dir <- tempfile("sets-dir")
  dir.create(dir)
  cases <- list(
    list(what = "missing", path = file.path(tempdir(), "no-such.gmt"), readable = FALSE),
    list(what = "missing directory", path = file.path(tempdir(), "no-such-dir", "sets.gmt"),
         readable = FALSE),
    list(what = "directory", path = dir, readable = FALSE),
    list(what = "empty path", path = "", readable = FALSE)
  )
  if (.Platform$OS.type != "windows") {
    withMode <- function(mode) {
      file <- gmtFile(lines)
      Sys.chmod(file, mode)
      file
    }
    # Whoever can read any file cannot test an unreadable one: it comes last.
    cases <- c(cases, list(list(what = "read-only", path = withMode("0444"), readable = TRUE),
                           list(what = "unreadable", path = withMode("0000"), readable = FALSE)))
    on.exit(Sys.chmod(cases[[length(cases)]]$path, "0644"), add = TRUE)
  }
  plain <- gmtFile(lines)
  for (case in cases) {
    if (!case$readable && file.exists(case$path) && !dir.exists(case$path)) {
      skip_if(file.access(case$path, 4) == 0, "this user can read any file")
    }
    for (entry in names(entryPoints)) {
      read <- function(path) {
        set.seed(5)
        collectWarnings(catchError(callWith(entry, analysisArgs(
          genesetFile = path, nPerm = 10, fdrCutoff = 1e30))))
      }
      label <- paste(case$what, entry)
      run <- read(case$path)
      if (case$readable) {
        expect_identical(run, read(plain), label = label)
        expect_identical(nrow(run$value), 2L, label = label)
      } else {
        expect_s3_class(run$value, "error")
        expect_match(conditionMessage(run$value),
                     sprintf("^cannot (open|read) gene-set file '%s'", case$path), label = label)
        expect_identical(run$warnings, character(), label = label)
      }
    }
  }
})

test_that("the path is taken as given: relative to the working directory, no ~ expansion", {
  home <- tempfile("cwd")
  dir.create(file.path(home, "~"), recursive = TRUE)
  writeLines("S\tna\tG1\tG2", file.path(home, "sets.gmt"))
  writeLines("S\tna\tG1\tG2\tG3", file.path(home, "~", "sets.gmt"))
  withr::local_dir(home)
  expect_identical(lineSize("sets.gmt"), 2L)
  expect_identical(lineSize("~/sets.gmt"), 3L)
})
