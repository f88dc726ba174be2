# Gene-set files that no one would write on purpose: garbage, NUL bytes,
# huge lines, many lines, invalid UTF-8, format directives, a file replaced
# while it is read, awkward paths. Each is read by the rules, byte for byte.

# A file holding exactly these bytes (raw vectors or strings, concatenated).
rawFile <- function(...) {
  parts <- lapply(list(...), function(x) if (is.character(x)) charToRaw(x) else x)
  path <- tempfile(fileext = ".gmt")
  writeBin(unlist(parts), path)
  path
}

# Name and size of every kept set, read through every entry point: with a
# cut-off no finite q-value exceeds, every set of the toy scores is reported.
# The R reader must agree.
keptSets <- function(file, scores = toyScores(6)) {
  expectReadAsNative(file, scores)
  tables <- lapply(names(entryPoints), function(entry) {
    set.seed(5)
    callWith(entry, analysisArgs(geneScore = scores, genesetFile = file, minGenesetSize = 1,
                                 nPerm = 10, fdrCutoff = 1e30))[c("GenesetName", "Size")]
  })
  for (other in tables[-1]) expect_identical(other, tables[[1]])
  tables[[1]]
}

sets <- function(names, sizes) data.frame(GenesetName = names, Size = as.integer(sizes))

test_that("garbage, NUL bytes, huge and many lines are read by the rules", {
  set.seed(1)
  # Random bytes without a G cannot spell a gene name, so only the two
  # lines put between them are sets.
  garbage <- as.raw(sample(setdiff(0:255, utf8ToInt("G")), 4e5, replace = TRUE))
  longField <- strrep("x", 5e6)
  manyLines <- sprintf("L%d\tna\t%s", 1:2e5,
                       ifelse(1:2e5 %% 2 == 0, paste0("G", 1:2e5 %% 6 + 1), "X"))
  cases <- list(
    list(what = "binary garbage",
         file = rawFile(garbage[1:2e5], "\nA\tna\tG1\tG2\n", garbage[-(1:2e5)], "\nB\tG3\tG5"),
         expected = sets(c("A", "B"), c(2, 2))),
    # A field holding a NUL is not the gene without it; a set's name ends at
    # its first NUL, as R strings do.
    list(what = "NUL bytes inside fields",
         file = rawFile("A", as.raw(0), "B\tna\tG1\tG2", as.raw(0), "\tG3\t", as.raw(0),
                        "G4\tG5\n", as.raw(0), "\tG6\n", "C\t", as.raw(0), "\n"),
         expected = sets(c("A", ""), c(3, 1))),
    # NULs that end the file end its last field too.
    list(what = "NUL bytes at the end of the file",
         file = rawFile("A\tna\tG1\nB\tG3\tG4", as.raw(c(0, 0))),
         expected = sets(c("A", "B"), c(1, 1))),
    # The bytes 01 and 02 beside NULs are themselves, in names and genes.
    list(what = "01 and 02 bytes beside NULs",
         file = rawFile("S", as.raw(c(1, 0)), "X\tG1\tG", as.raw(c(1, 0)), "\tG",
                        as.raw(c(1, 2)), "\n", as.raw(1), "\tG2", as.raw(c(1, 1)), "\tG3\t",
                        as.raw(c(1, 1, 0, 2))),
         scores = stats::setNames(toyScores(6), c("G1", "G\001\002", "G2\001\001", "G3",
                                                  "\001\001", "\002")),
         expected = sets(c("S\001", "\001"), c(2, 2))),
    list(what = "a line of 10 MB",
         file = rawFile(strrep("N", 5e6), "\tna\t", longField, "\tG1\tG2\nNEXT\tG3\n"),
         expected = sets(c(strrep("N", 5e6), "NEXT"), c(2, 1))),
    list(what = "a 5 MB gene field that is a gene name but for its length",
         file = rawFile("S\tG1", longField, "\tG2\n"),
         expected = sets("S", 1)),
    list(what = "200,000 lines, every second one a set",
         file = gmtFile(manyLines),
         expected = sets(sprintf("L%d", seq(2, 2e5, by = 2)), rep(1, 1e5))),
    list(what = "100,000 TABs on a line",
         file = rawFile("S", strrep("\t", 1e5), "G1", strrep("\t", 1e5), "G2\n",
                        strrep("\t", 1e5), "\nT\tG3", strrep("\t", 1e5)),
         expected = sets(c("S", "T"), c(2, 1)))
  )
  for (case in cases) {
    scores <- if (is.null(case$scores)) toyScores(6) else case$scores
    expect_identical(keptSets(case$file, scores), case$expected, label = case$what)
    unlink(case$file)
  }
})

test_that("invalid UTF-8 passes through byte for byte, in set and gene names", {
  badNames <- list(as.raw(c(0xff, 0xfe, 0x41)), as.raw(c(0xc3, 0x28)),
                   as.raw(c(0xed, 0xa0, 0x80)), as.raw(c(0xe2, 0x82)))
  badGene <- rawToChar(as.raw(c(0x47, 0xff, 0x31)))
  scores <- stats::setNames(toyScores(6), c("G1", badGene, "G3", "G4", "G5", "G6"))
  file <- rawFile(badNames[[1]], "\tG1\t", charToRaw(badGene), "\n",
                  badNames[[2]], "\tG3\n",
                  badNames[[3]], "\tG", as.raw(0xff), "\tG5\n",
                  badNames[[4]], "\tG1\tG6\n")
  kept <- keptSets(file, scores)
  expect_identical(lapply(kept$GenesetName, charToRaw), badNames)
  # G\xff1 is a gene, G\xff is not.
  expect_identical(kept$Size, c(2L, 1L, 1L, 2L))
})

test_that("format directives in names and paths stay literal text", {
  directives <- c("%s%n%s%n", "100%n", "%x%p%d%%", "%1$s%2$n")
  file <- gmtFile(paste0(directives, "\tna\tG", 1:4))
  expect_identical(keptSets(file), sets(directives, rep(1, 4)))

  dir <- file.path(tempdir(), "%s%n%d")
  dir.create(dir, showWarnings = FALSE)
  noSet <- file.path(dir, "%n%s.gmt")
  writeLines(paste0(directives, "\tna\tX"), noSet)
  missing <- file.path(dir, "%s%n absent.gmt")
  for (entry in names(entryPoints)) {
    run <- collectWarnings(callWith(entry, analysisArgs(genesetFile = noSet)))
    expect_identical(run$warnings, Korvanthelmic:::noSetWarning, label = entry)
    expect_identical(nrow(run$value), 0L, label = entry)
    err <- catchError(callWith(entry, analysisArgs(genesetFile = missing)))
    expect_identical(conditionMessage(err),
                     sprintf("cannot open gene-set file '%s': No such file or directory", missing),
                     label = entry)
  }
})

test_that("a path with spaces and non-ASCII characters is opened as given", {
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "needs a UTF-8 locale")
  dir <- file.path(tempdir(), "gene sets \u00fc \u00e9 \u65e5\u672c")
  dir.create(dir, showWarnings = FALSE)
  path <- file.path(dir, "\u03a9 sets (1) .gmt")
  writeLines(c("S\tna\tG1\tG2", "T\tG3"), path)
  expect_identical(keptSets(enc2utf8(path)), sets(c("S", "T"), c(2, 1)))
  expect_identical(keptSets(enc2native(path)), sets(c("S", "T"), c(2, 1)))
})

test_that("a file replaced while calls read it gives one version's table or the other's", {
  skip_on_os("windows")
  # Two versions with different sets, large enough that a replacement often
  # falls within a read.
  filler <- sprintf("F%d\tna\tX%d", 1:20000, 1:20000)
  versionA <- gmtFile(c("A1\tna\tG1\tG2", filler, "A2\tna\tG5\tG6"))
  versionB <- gmtFile(c("B1\tna\tG1\tG3\tG4", filler, "B2\tG2", "B3\tna\tG6"))
  expectedTables <- list(keptSets(versionA), keptSets(versionB))
  target <- tempfile(fileext = ".gmt")
  file.copy(versionA, target)

  # By rename, a reader sees one whole version; rewritten in place, it may
  # see a version cut short.
  replacers <- c(
    rename = 'cp "$2" "$1.new" && mv -f "$1.new" "$1"; cp "$3" "$1.new" && mv -f "$1.new" "$1"',
    inPlace = 'cat "$2" > "$1"; cat "$3" > "$1"'
  )
  for (how in names(replacers)) {
    stopFile <- tempfile()
    script <- tempfile(fileext = ".sh")
    writeLines(c(sprintf('while [ ! -e "$4" ]; do %s; done', replacers[[how]]),
                 'rm -f "$1.new"'), script)
    system2("sh", c(script, shQuote(c(target, versionA, versionB, stopFile))), wait = FALSE)
    seen <- lapply(1:40, function(i) {
      set.seed(5)
      entry <- names(entryPoints)[i %% 4 + 1]
      suppressWarnings(callWith(entry, analysisArgs(
        geneScore = toyScores(6), genesetFile = target, minGenesetSize = 1, nPerm = 10,
        fdrCutoff = 1e30)))[c("GenesetName", "Size")]
    })
    file.create(stopFile)
    Sys.sleep(0.2)
    for (table in seen) {
      if (how == "rename") {
        expect_true(list(table) %in% expectedTables, label = paste(how, format(table)))
      } else {
        # A line cut short keeps its name but may lose genes; one cut
        # within its name has no gene left and is no set.
        known <- rbind(expectedTables[[1]], expectedTables[[2]])
        fullSize <- known$Size[match(table$GenesetName, known$GenesetName)]
        expect_true(all(!is.na(fullSize) & table$Size <= fullSize),
                    label = paste(how, format(table)))
      }
    }
  }
})

test_that("a large file given by mistake is read without being held in memory", {
  status <- "/proc/self/status"
  skip_if_not(file.exists(status) && file.access("/proc/self/clear_refs", 2) == 0)
  skip_if(nzchar(Sys.getenv("SANITIZED_RUN")), "the process's memory is the tool's")
  kb <- function(field) {
    as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), readLines(status), value = TRUE)))
  }
  # 64 KB pieces written `times` times: random bytes with some LFs and TABs
  # among them; zeros, which make one line and one name as long as the
  # file; or x and CR in turn, a name read two bytes at a time.
  bigFile <- function(piece, times = 1024) {
    path <- tempfile(fileext = ".bam")
    con <- file(path, "wb")
    for (i in seq_len(times)) writeBin(piece, con)
    close(con)
    path
  }
  set.seed(2)
  randomBytes <- bigFile(as.raw(sample(0:255, 65536, replace = TRUE)))
  zeros <- bigFile(raw(65536))
  crs <- bigFile(rep(charToRaw("x\r"), 32768), times = 512)
  on.exit(unlink(c(randomBytes, zeros, crs)), add = TRUE)
  # The peak allowed over the resident size before the call, in MB: the
  # name of a line as long as the file is held once, and only once.
  cases <- list(
    list(what = "random bytes", file = randomBytes, minGenesetSize = 1, peak = 16),
    list(what = "zeros, the name dropped", file = zeros, minGenesetSize = 1, peak = 64 + 16),
    list(what = "zeros, the name kept", file = zeros, minGenesetSize = 0, peak = 64 + 16),
    list(what = "x and CR", file = crs, minGenesetSize = 1, peak = 32 + 16)
  )
  for (case in cases) {
    for (entry in names(entryPoints)) {
      invisible(gc())
      writeLines("5", "/proc/self/clear_refs")  # the peak starts again from here
      before <- kb("VmRSS")
      run <- collectWarnings(callWith(entry, analysisArgs(
        genesetFile = case$file, minGenesetSize = case$minGenesetSize)))
      label <- paste(case$what, entry)
      expect_s3_class(run$value, "data.frame")
      expect_lt(kb("VmHWM") - before, case$peak * 1024, label = label)
    }
  }
})

test_that("a FIFO, socket or device is refused at once, naming what it is", {
  skip_on_os("windows")
  dir <- tempfile("special")
  dir.create(dir)
  fifo <- file.path(dir, "sets.fifo")
  skip_if_not(system2("mkfifo", shQuote(fifo)) == 0, "mkfifo failed")
  link <- file.path(dir, "sets.gmt")
  file.symlink(fifo, link)
  paths <- c(FIFO = fifo, FIFO = link, "character device" = "/dev/zero",
             "character device" = "/dev/null")
  socket <- file.path(dir, "sets.sock")
  python <- Sys.which("python3")
  if (nzchar(python) && system2(python, c("-c", shQuote(sprintf(
    "import socket; socket.socket(socket.AF_UNIX).bind('%s')", socket)))) == 0) {
    paths <- c(paths, socket = socket)
  }
  block <- suppressWarnings(system2("find", c("/dev", "-maxdepth", "1", "-type", "b"),
                                    stdout = TRUE, stderr = FALSE))
  if (length(block) > 0) paths <- c(paths, "block device" = block[1])

  # Opens the FIFO every second until told to stop, which releases a reader
  # that waits for a writer: such a reader fails the test instead of hanging it.
  stopFile <- file.path(dir, "stop")
  releaser <- 'while sleep 1; [ ! -e "$2" ]; do { : 3<>"$1"; } 2>/dev/null; done'
  system2("sh", c("-c", shQuote(releaser), "sh", shQuote(c(fifo, stopFile))), wait = FALSE)
  on.exit(file.create(stopFile), add = TRUE)

  # Under a memory tool a call takes longer than that anyway.
  atOnce <- if (nzchar(Sys.getenv("SANITIZED_RUN"))) Inf else 0.5
  for (i in seq_along(paths)) {
    kind <- names(paths)[i]
    expected <- sprintf("cannot read the gene-set file '%s': it is a %s, not a regular file",
                        paths[[i]], kind)
    for (entry in names(entryPoints)) {
      label <- paste(paths[[i]], entry)
      started <- proc.time()[["elapsed"]]
      run <- collectWarnings(catchError(callWith(entry, analysisArgs(genesetFile = paths[[i]]))))
      expect_lt(proc.time()[["elapsed"]] - started, atOnce, label = label)
      expect_s3_class(run$value, "error")
      expect_identical(conditionMessage(run$value), expected, label = label)
      expect_identical(run$warnings, character(), label = label)
    }
  }
})
