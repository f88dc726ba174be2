# The native routines as R reaches them: registration, argument refusals and
# their order, the condition objects, and the shape of the result table.

test_that("exactly the four routines are registered, each with seven arguments", {
  routines <- getDLLRegisteredRoutines("Korvanthelmic")
  calls <- routines$.Call
  expect_identical(names(calls), c("_Korvanthelmic_OnetailedGSEA",
                                   "_Korvanthelmic_TwotailedGSEA",
                                   "OnetailedGSEA", "TwotailedGSEA"))
  expect_identical(unname(vapply(calls, function(r) r$numParameters, 0L)), rep(7L, 4))
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
})

test_that("a name outside the registration table cannot be called", {
  # R_init_Korvanthelmic is an exported C symbol: only a name search would find it.
  for (name in c("onetailedGSEA", "R_init_Korvanthelmic", "runAnalysis",
                 "_Korvanthelmic_Onetailed")) {
    expect_error(do.call(.Call, c(list(name), unname(analysisArgs()),
                                  PACKAGE = "Korvanthelmic")),
                 "not available", info = name)
  }
})

test_that("every routine refuses a call with other than seven arguments", {
  args <- unname(analysisArgs())
  for (name in c("_Korvanthelmic_OnetailedGSEA", "_Korvanthelmic_TwotailedGSEA",
                 "OnetailedGSEA", "TwotailedGSEA")) {
    for (count in c(0L, 6L, 8L)) {
      given <- rep(args, length.out = count)
      expect_error(do.call(.Call, c(list(name), given, PACKAGE = "Korvanthelmic")),
                   sprintf("Incorrect number of arguments (%d), expecting 7", count),
                   fixed = TRUE, info = paste(name, count))
    }
  }
})

refusals <- list(
  list(what = "character geneScore",
       args = analysisArgs(geneScore = c(G1 = "3", G2 = "2")),
       message = "Not compatible with requested type: [type=character; target=double]."),
  list(what = "list geneScore",
       args = analysisArgs(geneScore = list(G1 = 3, G2 = 2)),
       message = "Not compatible with requested type: [type=list; target=double]."),
  list(what = "geneScore without names",
       args = analysisArgs(geneScore = unname(toyScores())),
       message = "Not compatible with STRSXP: [type=NULL]."),
  list(what = "path as a number",
       args = analysisArgs(genesetFile = 1),
       message = "Expecting a single string value: [type=double; extent=1]."),
  list(what = "two paths",
       args = analysisArgs(genesetFile = c("a.gmt", "b.gmt")),
       message = "Expecting a single string value: [type=character; extent=2]."),
  list(what = "no path",
       args = analysisArgs(genesetFile = character()),
       message = "Expecting a single string value: [type=character; extent=0]."),
  list(what = "minGenesetSize as text",
       args = analysisArgs(minGenesetSize = "15"),
       message = "Not compatible with requested type: [type=character; target=integer]."),
  list(what = "maxGenesetSize NULL",
       args = analysisArgs(maxGenesetSize = NULL),
       message = "Expecting a single value: [extent=0]."),
  list(what = "nPerm as text",
       args = analysisArgs(nPerm = "100"),
       message = "Not compatible with requested type: [type=character; target=integer]."),
  list(what = "nPerm of length 2",
       args = analysisArgs(nPerm = c(10, 20)),
       message = "Expecting a single value: [extent=2]."),
  list(what = "fdrCutoff as a list",
       args = analysisArgs(fdrCutoff = list(0.25)),
       message = "Not compatible with requested type: [type=list; target=double]."),
  list(what = "weight as text",
       args = analysisArgs(weight = "1"),
       message = "Not compatible with requested type: [type=character; target=double].")
)

test_that("every entry point refuses wrong types and lengths with the binding layer's errors", {
  for (case in refusals) {
    for (entry in names(entryPoints)) {
      err <- catchError(callWith(entry, case$args))
      label <- paste(case$what, entry)
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), case$message, label = label)
      expect_identical(class(err), rcppRefusal, label = label)
      expect_identical(names(unclass(err)), c("message", "call", "cppstack"), label = label)
    }
  }
})

test_that("a negative, missing or too large nPerm is refused as an argument error", {
  for (nPerm in list(-1, -1L, -.Machine$integer.max, NA, NA_integer_, NA_real_,
                     .Machine$integer.max)) {
    for (entry in names(entryPoints)) {
      label <- paste(format(nPerm), entry)
      err <- catchError(callWith(entry, analysisArgs(nPerm = nPerm)))
      expect_s3_class(err, "error")
      expect_identical(class(err), c("std::invalid_argument", "C++Error", "error", "condition"),
                       label = label)
      expect_match(conditionMessage(err), "nPerm", fixed = TRUE, label = label)
    }
  }
})

# One faulty value per argument, in the order in which the analyses convert
# them; the missing file is found only once every argument has been taken.
faults <- list(
  genesetFile = list(slot = "genesetFile", value = function(a) 1),
  minGenesetSize = list(slot = "minGenesetSize", value = function(a) "x"),
  maxGenesetSize = list(slot = "maxGenesetSize", value = function(a) c(1, 2)),
  geneScore = list(slot = "geneScore",
                   value = function(a) { a[] <- as.character(a); a }),
  names = list(slot = "geneScore", value = function(a) unname(a)),
  weight = list(slot = "weight", value = function(a) "heavy"),
  nPerm = list(slot = "nPerm", value = function(a) -3),
  fdrCutoff = list(slot = "fdrCutoff", value = function(a) "x"),
  file = list(slot = "genesetFile",
              value = function(a) file.path(tempdir(), "no-such-dir", "sets.gmt"))
)
conversionOrder <- list(
  one = c("genesetFile", "minGenesetSize", "maxGenesetSize", "geneScore", "names",
          "weight", "nPerm", "fdrCutoff", "file"),
  two = c("genesetFile", "minGenesetSize", "maxGenesetSize", "geneScore", "weight",
          "names", "nPerm", "fdrCutoff", "file")
)

withFaults <- function(args, which) {
  for (f in which) {
    slot <- faults[[f]]$slot
    args[slot] <- list(faults[[f]]$value(args[[slot]]))
  }
  args
}

test_that("of two faulty arguments the one converted first is reported", {
  # This is where the analyses differ: one-tailed reads the names of
  # geneScore before weight, two-tailed after it.
  for (entry in names(entryPoints)) {
    order <- conversionOrder[[if (isTwoTailed(entry)) "two" else "one"]]
    for (i in seq_along(order)) {
      alone <- catchError(callWith(entry, withFaults(analysisArgs(), order[i])))
      expect_s3_class(alone, "error")
      for (j in seq_along(order)[-seq_len(i)]) {
        if (faults[[order[i]]]$slot == faults[[order[j]]]$slot &&
            order[i] != "geneScore") next
        both <- catchError(callWith(entry, withFaults(analysisArgs(), order[c(j, i)])))
        label <- paste(entry, order[i], "with", order[j])
        expect_identical(conditionMessage(both), conditionMessage(alone), label = label)
        expect_identical(class(both), class(alone), label = label)
      }
    }
  }
})

test_that("unnamed scores with a text weight: names error one-tailed, weight error two-tailed", {
  args <- analysisArgs(geneScore = unname(toyScores()), weight = "1")
  for (entry in names(entryPoints)) {
    expected <- if (isTwoTailed(entry)) {
      "Not compatible with requested type: [type=character; target=double]."
    } else {
      "Not compatible with STRSXP: [type=NULL]."
    }
    expect_identical(conditionMessage(catchError(callWith(entry, args))), expected,
                     label = entry)
  }
})

test_that("the wrapper and the bare routine raise identical conditions", {
  cases <- c(lapply(refusals, `[[`, "args"),
             list(analysisArgs(nPerm = -1),
                  analysisArgs(genesetFile = tempdir()),
                  analysisArgs(genesetFile = file.path(tempdir(), "absent.gmt"))))
  for (args in cases) {
    for (tail in c("one", "two")) {
      viaWrapper <- catchError(callWith(paste0(tail, "Wrapper"), args))
      viaBare <- catchError(callWith(paste0(tail, "Bare"), args))
      label <- paste(tail, conditionMessage(viaWrapper))
      expect_s3_class(viaWrapper, "error")
      expect_identical(conditionMessage(viaBare), conditionMessage(viaWrapper), label = label)
      expect_identical(class(viaBare), class(viaWrapper), label = label)
    }
  }
})

test_that("a refusal names the innermost R function call in progress", {
  badScores <- c(G1 = "a")
  viaBare <- function(score) {
    .Call("OnetailedGSEA", score, "x.gmt", 1, 10, 0, 1, 1, PACKAGE = "Korvanthelmic")
  }
  err <- catchError(viaBare(badScores))
  expect_identical(conditionMessage(err),
                   "Not compatible with requested type: [type=character; target=double].")
  expect_identical(conditionCall(err), quote(viaBare(badScores)))

  twoTailed <- Korvanthelmic:::twotailedGSEA
  err <- catchError(twoTailed(badScores, "x.gmt", 1, 10, 0, 1, 1))
  expect_identical(conditionCall(err), quote(twoTailed(badScores, "x.gmt", 1, 10, 0, 1, 1)))

  # Through the exported function: its own checks pass, the missing file
  # is found natively.
  missing <- file.path(tempdir(), "absent.gmt")
  err <- catchError(RadaVivuRIRE(toyScores(), missing, 1, 10, 0))
  expect_match(conditionMessage(err), missing, fixed = TRUE)
  expect_identical(conditionCall(err), quote(RadaVivuRIRE(toyScores(), missing, 1, 10, 0)))
})

test_that("integer scores are accepted and give the table of the same doubles", {
  scoresInt <- stats::setNames(6:-5, paste0("G", 1:12))
  file <- gmtFile(c("UP\tna\tG1\tG2\tG3", "DOWN\tna\tG10\tG11\tG12", "MID\tna\tG5\tG8"))
  for (entry in names(entryPoints)) {
    set.seed(11)
    fromInt <- callWith(entry, analysisArgs(geneScore = scoresInt, genesetFile = file,
                                            nPerm = 20, fdrCutoff = 100))
    set.seed(11)
    fromDouble <- callWith(entry, analysisArgs(geneScore = scoresInt + 0, genesetFile = file,
                                               nPerm = 20, fdrCutoff = 100))
    expect_gt(nrow(fromInt), 0L)
    expect_identical(fromInt, fromDouble, label = entry)
  }
})

test_that("the caller's score vector is left as it was", {
  file <- gmtFile(c("UP\tna\tG1\tG2\tG3", "DOWN\tna\tG10\tG11\tG12"))
  inputs <- list(double = toyScores(),
                 integer = stats::setNames(6:-5, paste0("G", 1:12)),
                 quoted = stats::setNames(toyScores(), paste0("\"G", 1:12, "\"")))
  for (kind in names(inputs)) {
    for (entry in names(entryPoints)) {
      score <- inputs[[kind]]
      saved <- unserialize(serialize(score, NULL))
      callWith(entry, analysisArgs(geneScore = score, genesetFile = file, nPerm = 5))
      expect_identical(score, saved, label = paste(kind, entry))
    }
  }
})

test_that("the result table has fixed columns and types", {
  file <- gmtFile(c("UP\tna\tG1\tG2\tG3", "DOWN\tna\tG10\tG11\tG12", "MID\tna\tG5\tG8"))
  for (entry in names(entryPoints)) {
    set.seed(3)
    result <- callWith(entry, analysisArgs(genesetFile = file, nPerm = 25, fdrCutoff = 1e30))
    columns <- if (isTwoTailed(entry)) twoTailedColumns else oneTailedColumns
    expect_s3_class(result, "data.frame")
    expect_identical(names(result), columns, label = entry)
    expect_identical(unname(vapply(result, typeof, "")),
                     c("character", "integer", "double", "double", "double",
                       if (isTwoTailed(entry)) "character"), label = entry)
    expect_identical(attr(result, "row.names"), seq_len(nrow(result)), label = entry)
    # Rows follow the file, not the scores.
    expect_identical(result$GenesetName, c("UP", "DOWN", "MID"), label = entry)
    expect_identical(result$Size, c(3L, 3L, 2L), label = entry)
    if (isTwoTailed(entry)) {
      expect_identical(result$Direction, c("UP", "DOWN", "DOWN"))
    }
  }
})

test_that("an empty table keeps the columns and their types", {
  file <- gmtFile("S\tna\tG1\tG2\tG3")
  empties <- list(
    noPermutation = analysisArgs(genesetFile = file, nPerm = 0, fdrCutoff = 1e30),
    noKeptSet = analysisArgs(genesetFile = file, minGenesetSize = 4),
    negativeCutoff = analysisArgs(genesetFile = file, nPerm = 10, fdrCutoff = -1)
  )
  for (how in names(empties)) {
    for (entry in names(entryPoints)) {
      result <- suppressWarnings(callWith(entry, empties[[how]]))
      label <- paste(how, entry)
      expect_s3_class(result, "data.frame")
      expect_identical(nrow(result), 0L, label = label)
      expect_identical(names(result),
                       if (isTwoTailed(entry)) twoTailedColumns else oneTailedColumns,
                       label = label)
      expect_identical(unname(vapply(result, typeof, "")),
                       c("character", "integer", "double", "double", "double",
                         if (isTwoTailed(entry)) "character"), label = label)
    }
  }
})
