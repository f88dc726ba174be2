# The korvanthelmic command as a pipeline runs it: Rscript and the installed
# script, its files, its summary line, its status, and its one-line
# refusals that leave no output behind.

commandScript <- function() system.file("bin", "korvanthelmic", package = "Korvanthelmic")

# Runs the command with `args`; its status and its standard output and
# error as lines.
runCommand <- function(args) {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2(rscript, c(shQuote(commandScript()), vapply(args, shQuote, "")),
                    stdout = out, stderr = err)
  list(status = status, stdout = readLines(out, warn = FALSE), stderr = readLines(err, warn = FALSE))
}

extdata <- function(file) system.file("extdata", file, package = "Korvanthelmic")

test_that("the command is installed with the package and lists every option with its default", {
  expect_true(file.exists(commandScript()))
  help <- runCommand("--help")
  expect_identical(help$status, 0L)
  text <- paste(help$stdout, collapse = "\n")
  for (option in c("--rnk", "--gmt", "--out", "--perm", "--seed", "--min", "--max", "--tails",
                   "--weight", "--fdr", "--top", "--no-report", "--overwrite", "--help")) {
    expect_match(text, paste0("\n  ", option, " "), fixed = TRUE, label = option)
  }
  for (default in c("default: 1000", "default: 15", "default: 500", "default: two",
                    "default: 1)", "default: Inf", "default: 50")) {
    expect_match(text, default, fixed = TRUE, label = default)
  }
})

test_that("a good run writes the table, the plots and the report, and says so in one line", {
  parent <- withr::local_tempdir()
  out <- file.path(parent, "enrichment")
  run <- runCommand(c("--rnk", extdata("example.rnk"), "--gmt", extdata("example.gmt"),
                      "--out", out, "--perm", "200", "--seed", "7", "--top", "3"))
  expect_identical(run$status, 0L)
  expect_length(run$stdout, 1L)
  set.seed(7)
  scores <- readRankedGenes(extdata("example.rnk"))
  result <- suppressMessages(RadaVivuRIRE(scores, extdata("example.gmt"), nPerm = 200))
  counts <- attr(result, "setCounts")
  expect_identical(run$stdout, sprintf(
    "korvanthelmic: %d sets tested, %d with q <= 0.25 (%d up, %d down); two-tailed, 200 permutations, seed 7; wrote %s",
    counts[["tested"]], counts[["up"]] + counts[["down"]], counts[["up"]], counts[["down"]],
    normalizePath(out)))
  expect_true(all(file.exists(file.path(out, c("enrichment.tsv", "enrichment.settings.tsv",
                                               "table.png", "index.html", "sets/set-3.png")))))
  expect_false(file.exists(file.path(out, "sets/set-4.png")))
  back <- utils::read.delim(file.path(out, "enrichment.tsv"))
  expect_identical(back$GenesetName, result$GenesetName)
  expect_equal(back$NES, result$NES)
  expect_identical(list.files(parent, all.files = TRUE, no.. = TRUE), "enrichment")

  table <- file.path(parent, "table-only")
  run <- runCommand(c("--rnk", extdata("example.rnk"), "--gmt", extdata("example.gmt"),
                      "--out", table, "--perm", "50", "--seed", "1", "--tails", "one",
                      "--weight", "0", "--min", "10", "--max", "300", "--fdr", "0.5",
                      "--no-report"))
  expect_identical(run$status, 0L)
  expect_match(run$stdout, "one-tailed, 50 permutations, seed 1;")
  expect_false(file.exists(file.path(table, "index.html")))
  expect_true(all(file.exists(file.path(table, c("enrichment.tsv", "table.png")))))
  settings <- utils::read.delim(file.path(table, "enrichment.settings.tsv"))
  expect_identical(settings$value[match(c("twoTailed", "weight", "minGenesetSize", "maxGenesetSize", "fdrCutoff"),
                                        settings$setting)], c("FALSE", "FALSE", "10", "300", "0.5"))
})

test_that("bad arguments and files exit non-zero with one line that says what to fix, leaving nothing", {
  parent <- withr::local_tempdir()
  rnk <- extdata("example.rnk")
  gmt <- extdata("example.gmt")
  full <- file.path(parent, "full")
  dir.create(full)
  writeLines("x", file.path(full, "keep.txt"))
  unreadable <- file.path(parent, "locked.rnk")
  file.copy(rnk, unreadable)
  Sys.chmod(unreadable, "000")
  canRead <- file.access(unreadable, 4L) == 0L  # root reads anything
  badScores <- file.path(parent, "bad.rnk")
  writeLines(c("gene\tscore", "A\t1", "B\tlots"), badScores)
  out <- file.path(parent, "out")
  cases <- list(
    list(args = c("--gmt", gmt, "--out", out), status = 2L, says = "--rnk is required"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--perm", "many"), status = 2L,
         says = "--perm must be a whole number of at least 1; it was 'many'"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--perm", "0"), status = 2L,
         says = "--perm must be a whole number"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--tails", "both"), status = 2L,
         says = "--tails must be 'two' or 'one'"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--weight", "2"), status = 2L,
         says = "--weight must be 1"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--min", "50", "--max", "20"),
         status = 2L, says = "--min \\(50\\) must not exceed --max \\(20\\)"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--fdr", "-1"), status = 2L,
         says = "--fdr must be a q-value"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--colour", "red"), status = 2L,
         says = "unknown option '--colour'"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out"), status = 2L, says = "--out needs a value"),
    list(args = c("--rnk", file.path(parent, "nope.rnk"), "--gmt", gmt, "--out", out), status = 1L,
         says = "--rnk file '.*nope.rnk' does not exist"),
    list(args = c("--rnk", rnk, "--gmt", parent, "--out", out), status = 1L,
         says = "--gmt '.*' is a folder, not a file"),
    if (!canRead) list(args = c("--rnk", unreadable, "--gmt", gmt, "--out", out), status = 1L,
                       says = "cannot be read; check its permissions"),
    list(args = c("--rnk", badScores, "--gmt", gmt, "--out", out), status = 1L,
         says = "scores that are missing \\(NA\\) or not numbers, on line 3"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", full), status = 1L,
         says = "exists and is not empty; choose another folder, or add --overwrite"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", file.path(parent, "a", "b")), status = 1L,
         says = "does not exist; create it first"),
    list(args = c("--rnk", rnk, "--gmt", gmt, "--out", out, "--min", "900", "--max", "1000"),
         status = 1L, says = "no gene set has between 900 and 1000 of its genes.*check --min and --max"),
    list(args = c("--rnk", rnk, "--gmt", extdata("reactome-mouse.gmt"), "--out", out), status = 1L,
         says = "no gene set .* 0 of the 3000 gene names")
  )
  before <- sort(list.files(parent, all.files = TRUE, no.. = TRUE))
  for (case in Filter(Negate(is.null), cases)) {
    run <- runCommand(case$args)
    label <- paste(case$args, collapse = " ")
    expect_identical(run$status, case$status, label = label)
    expect_identical(run$stdout, character(), label = label)
    expect_length(run$stderr, 1L)
    expect_match(run$stderr[1], paste0("^korvanthelmic: .*", case$says), label = label)
    expect_identical(sort(list.files(parent, all.files = TRUE, no.. = TRUE)), before, label = label)
  }
  expect_identical(list.files(full), "keep.txt")
})

test_that("readRankedGenes reads what .rnk files hold in practice", {
  expected <- c(A = 2.5, C = 0.5, B = -1)
  cases <- list(
    plain = "A\t2.5\nB\t-1\nC\t0.5\n",
    header = "Gene\tScore\nA\t2.5\nB\t-1\nC\t0.5\n",
    comments = "# ranked by t\n#gene\tt\nA\t2.5\n# middle\nB\t-1\nC\t0.5",
    blank = "\nA\t2.5\n\n  \nB\t-1\n\t\nC\t0.5\n\n",
    crlf = "Gene\tScore\r\nA\t2.5\r\nB\t-1\r\nC\t0.5\r\n",
    extra = "gene\tscore\tsymbol\nA\t2.5\tx\nB\t-1\ty\nC\t0.5\tz\n",
    bom = "\ufeffGene\tScore\nA\t2.5\nB\t-1\nC\t0.5\n"
  )
  for (case in names(cases)) {
    file <- tempfile(fileext = ".rnk")
    writeBin(charToRaw(enc2utf8(cases[[case]])), file)
    expect_identical(readRankedGenes(file), expected, label = case)
  }
})
