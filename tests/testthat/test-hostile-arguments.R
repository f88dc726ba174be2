# Every argument of both analyses given values it was never meant to take,
# through the wrappers and the bare routines alike: each call ends in a
# defined table or in an R error with a clear message.

hostileValues <- list(
  "NULL" = NULL, "NA" = NA, "NaN" = NaN, "Inf" = Inf, "length 0" = numeric(),
  "length 2" = c(1, 2), "text" = "x", "text NA" = NA_character_, "list" = list(1),
  "factor" = factor("a"), "function" = function() 1
)

# The outcome of each argument given each value. `class` is the class of the
# R error, or "result" for a table; `outcome` is the error message, or
# "as V": the same table, warnings and generator state as the call with the
# valid value V in that place. `warning` marks the coercion warning that R
# raises before the call goes on ("-": none).
hostileOutcomes <- utils::read.table(
  sep = "|", header = TRUE, strip.white = TRUE, quote = "", comment.char = "",
  na.strings = character(), stringsAsFactors = FALSE, text = "
argument       | value    | class                 | outcome                                                                      | warning
geneScore      | NULL     | Rcpp::not_compatible  | Not compatible with requested type: [type=NULL; target=double].               | -
geneScore      | NA       | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | NaN      | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | Inf      | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | length 0 | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | length 2 | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
geneScore      | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
geneScore      | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=double].               | -
geneScore      | factor   | Rcpp::not_compatible  | Not compatible with STRSXP: [type=NULL].                                      | -
geneScore      | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=double].            | -
genesetFile    | NULL     | Rcpp::not_compatible  | Expecting a single string value: [type=NULL; extent=0].                       | -
genesetFile    | NA       | Rcpp::not_compatible  | Expecting a single string value: [type=logical; extent=1].                    | -
genesetFile    | NaN      | Rcpp::not_compatible  | Expecting a single string value: [type=double; extent=1].                     | -
genesetFile    | Inf      | Rcpp::not_compatible  | Expecting a single string value: [type=double; extent=1].                     | -
genesetFile    | length 0 | Rcpp::not_compatible  | Expecting a single string value: [type=double; extent=0].                     | -
genesetFile    | length 2 | Rcpp::not_compatible  | Expecting a single string value: [type=double; extent=2].                     | -
genesetFile    | text     | std::runtime_error    | cannot open gene-set file 'x': No such file or directory                      | -
genesetFile    | text NA  | std::runtime_error    | cannot open gene-set file 'NA': No such file or directory                     | -
genesetFile    | list     | Rcpp::not_compatible  | Expecting a single string value: [type=list; extent=1].                       | -
genesetFile    | factor   | Rcpp::not_compatible  | Expecting a single string value: [type=integer; extent=1].                    | -
genesetFile    | function | Rcpp::not_compatible  | Expecting a single string value: [type=closure; extent=1].                    | -
minGenesetSize | NULL     | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
minGenesetSize | NA       | result                | as -1                                                                         | -
minGenesetSize | NaN      | result                | as -1                                                                         | -
minGenesetSize | Inf      | result                | as -1                                                                         | coercion
minGenesetSize | length 0 | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
minGenesetSize | length 2 | Rcpp::not_compatible  | Expecting a single value: [extent=2].                                         | -
minGenesetSize | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
minGenesetSize | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
minGenesetSize | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=integer].              | -
minGenesetSize | factor   | result                | as 1L                                                                         | -
minGenesetSize | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=integer].           | -
maxGenesetSize | NULL     | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
maxGenesetSize | NA       | result                | as -1                                                                         | -
maxGenesetSize | NaN      | result                | as -1                                                                         | -
maxGenesetSize | Inf      | result                | as -1                                                                         | coercion
maxGenesetSize | length 0 | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
maxGenesetSize | length 2 | Rcpp::not_compatible  | Expecting a single value: [extent=2].                                         | -
maxGenesetSize | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
maxGenesetSize | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
maxGenesetSize | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=integer].              | -
maxGenesetSize | factor   | result                | as 1L                                                                         | -
maxGenesetSize | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=integer].           | -
nPerm          | NULL     | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
nPerm          | NA       | std::invalid_argument | nPerm, with any fraction dropped, must be from 0 to 2147483646, not NA.      | -
nPerm          | NaN      | std::invalid_argument | nPerm, with any fraction dropped, must be from 0 to 2147483646, not NaN.     | -
nPerm          | Inf      | std::invalid_argument | nPerm, with any fraction dropped, must be from 0 to 2147483646, not Inf.     | -
nPerm          | length 0 | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
nPerm          | length 2 | Rcpp::not_compatible  | Expecting a single value: [extent=2].                                         | -
nPerm          | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
nPerm          | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=integer].         | -
nPerm          | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=integer].              | -
nPerm          | factor   | result                | as 1L                                                                         | -
nPerm          | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=integer].           | -
fdrCutoff      | NULL     | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
fdrCutoff      | NA       | result                | as -1                                                                         | -
fdrCutoff      | NaN      | result                | as -1                                                                         | -
fdrCutoff      | Inf      | result                | as 1e30                                                                       | -
fdrCutoff      | length 0 | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
fdrCutoff      | length 2 | Rcpp::not_compatible  | Expecting a single value: [extent=2].                                         | -
fdrCutoff      | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
fdrCutoff      | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
fdrCutoff      | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=double].               | -
fdrCutoff      | factor   | result                | as 1                                                                          | -
fdrCutoff      | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=double].            | -
weight         | NULL     | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
weight         | NA       | result                | as 1                                                                          | -
weight         | NaN      | result                | as 1                                                                          | -
weight         | Inf      | result                | as 1                                                                          | -
weight         | length 0 | Rcpp::not_compatible  | Expecting a single value: [extent=0].                                         | -
weight         | length 2 | Rcpp::not_compatible  | Expecting a single value: [extent=2].                                         | -
weight         | text     | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
weight         | text NA  | Rcpp::not_compatible  | Not compatible with requested type: [type=character; target=double].          | -
weight         | list     | Rcpp::not_compatible  | Not compatible with requested type: [type=list; target=double].               | -
weight         | factor   | result                | as 1                                                                          | -
weight         | function | Rcpp::not_compatible  | Not compatible with requested type: [type=closure; target=double].            | -
")

coercionWarning <- "NAs introduced by coercion to integer range"

# Three sets on both sides of the toy scores, so that the bounds, the
# cut-off and the weighting all change the table.
hostileBase <- function() {
  analysisArgs(genesetFile = gmtFile(c("UP\tna\tG1\tG2\tG3", "DOWN\tna\tG10\tG11\tG12",
                                       "MID\tna\tG5\tG8")),
               nPerm = 20, fdrCutoff = 1)
}

test_that("every hostile argument ends in its recorded error or table", {
  base <- hostileBase()
  for (argument in names(base)) for (value in names(hostileValues)) {
    case <- hostileOutcomes[hostileOutcomes$argument == argument &
                              hostileOutcomes$value == value, ]
    expect_identical(nrow(case), 1L, label = paste("table row for", argument, value))
    args <- base
    args[case$argument] <- list(hostileValues[[case$value]])
    extraWarnings <- if (case$warning == "coercion") coercionWarning else character()
    for (entry in names(entryPoints)) {
      label <- paste(case$argument, case$value, entry)
      seen <- observeCall(7, function() catchError(callWith(entry, args)))
      if (case$class == "result") {
        valid <- base
        valid[case$argument] <- list(eval(str2lang(sub("^as ", "", case$outcome))))
        expected <- observeCall(7, function() callWith(entry, valid))
        expected$warnings <- c(extraWarnings, expected$warnings)
        expect_s3_class(seen$value, "data.frame")
        expect_identical(seen, expected, label = label)
      } else {
        expect_identical(class(seen$value), c(case$class, "C++Error", "error", "condition"),
                         label = label)
        expect_identical(conditionMessage(seen$value), case$outcome, label = label)
        expect_identical(seen$warnings, extraWarnings, label = label)
        # A refusal comes before the first draw.
        expect_identical(seen$seed, stateAfterUniforms(7, 0), label = label)
      }
    }
  }
})

test_that("nPerm drops a fraction and names the value given when it refuses one", {
  # `draws`: the permutations run; `refusal`: the value the message names.
  cases <- utils::read.table(sep = "|", header = TRUE, strip.white = TRUE,
                             colClasses = "character", na.strings = character(), text = "
value               | draws | refusal
1.9                 | 1     | -
-0.5                | 0     | -
2.000001            | 2     | -
TRUE                | 1     | -
3L                  | 3     | -
3e9                 | -     | 3000000000
2147483647          | -     | 2147483647
2147483646.5        | -     | -
.Machine$integer.max| -     | 2147483647
-1                  | -     | -1
-1L                 | -     | -1
-1.5                | -     | -1.5
-Inf                | -     | -Inf
NA_integer_         | -     | NA
NA_real_            | -     | NA
complex(real = 3e9) | -     | 3000000000+0i
")
  file <- gmtFile("S\tna\tG1\tG2\tG3")
  manySets <- gmtFile(sprintf("S%d\tna\tG1\tG2", 1:1000))
  for (i in seq_len(nrow(cases))) {
    value <- eval(str2lang(cases$value[i]))
    for (entry in names(entryPoints)) {
      label <- paste(cases$value[i], entry)
      args <- analysisArgs(genesetFile = file, nPerm = value)
      if (cases$refusal[i] == "-" && cases$draws[i] == "-") {
        # In range once the fraction is dropped: the size check refuses it.
        args$genesetFile <- manySets
        err <- catchError(callWith(entry, args))
        expect_match(conditionMessage(err),
                     "^the score matrix of 1000 gene sets x 2147483647 runs", label = label)
        next
      }
      seen <- observeCall(7, function() catchError(callWith(entry, args)))
      expect_identical(seen$warnings, character(), label = label)
      if (cases$refusal[i] == "-") {
        expect_s3_class(seen$value, "data.frame")
        expect_identical(seen$seed, stateAfterUniforms(7, as.integer(cases$draws[i]) * 12),
                         label = label)
      } else {
        expect_identical(class(seen$value)[1], "std::invalid_argument", label = label)
        expect_identical(conditionMessage(seen$value), paste0(
          "nPerm, with any fraction dropped, must be from 0 to 2147483646, not ",
          cases$refusal[i], "."), label = label)
        expect_identical(seen$seed, stateAfterUniforms(7, 0), label = label)
      }
    }
  }
})

# Score vectors that are numbers and named but awkward. Each is compared with
# the plain R model of the analysis, or, where that would take minutes, with
# what any correct reading must give.
test_that("NA, NaN, equal scores, one gene and no gene give the model's table", {
  file <- hostileBase()$genesetFile
  scores <- toyScores()
  cases <- list(
    "NA scores" = replace(scores, c(2, 7, 11), NA),
    "NaN scores" = replace(scores, c(2, 7, 11), NaN),
    "only NA" = replace(scores, TRUE, NA),
    "all equal" = replace(scores, TRUE, 3),
    "all zero" = replace(scores, TRUE, 0),
    "infinite ends" = replace(scores, c(1, 12), c(Inf, -Inf)),
    "one gene" = scores[1],
    "no gene" = scores[0]
  )
  for (what in names(cases)) {
    for (twoTailed in c(FALSE, TRUE)) {
      args <- list(cases[[what]], file, 1, 100, 15, 1e30, 1, twoTailed)
      native <- observeCall(3, function() do.call(nativeGsea, args))
      reference <- observeCall(3, function() do.call(referenceGsea, args))
      expect_identical(native, reference, label = paste(what, twoTailed))
    }
  }
})

test_that("NA and NaN scores read alike, and equal scores permute to nothing", {
  file <- hostileBase()$genesetFile
  scores <- toyScores()
  for (entry in names(entryPoints)) {
    withNa <- observeCall(4, function() callWith(entry, analysisArgs(
      geneScore = replace(scores, c(2, 11), NA), genesetFile = file, fdrCutoff = 1e30)))
    withNaN <- observeCall(4, function() callWith(entry, analysisArgs(
      geneScore = replace(scores, c(2, 11), NaN), genesetFile = file, fdrCutoff = 1e30)))
    expect_identical(withNa, withNaN, label = entry)

    # Every permutation of equal scores is the observed run: NES 1, p 1, q 1.
    equal <- callWith(entry, analysisArgs(geneScore = replace(scores, TRUE, 2.5),
                                          genesetFile = file, nPerm = 30))
    expect_identical(equal$Size, c(3L, 3L, 2L), label = entry)
    expect_equal(equal$NES, c(1, 1, 1), tolerance = 1e-12, label = entry)
    expect_identical(equal$Nominal.P.value, c(1, 1, 1), label = entry)
    expect_identical(equal$FDR.Q.value, c(1, 1, 1), label = entry)
  }
})

test_that("a million genes are indexed, ranked and permuted in full", {
  n <- 1e6
  scores <- stats::setNames(seq(n, 1) / n, paste0("G", seq_len(n)))
  file <- gmtFile(c("TOP\tna\tG1\tG2\tG3", "SPREAD\tna\tG1\tG500000\tG1000000\tNOGENE"))
  drawn <- stateAfterUniforms(9, 2 * n)
  for (entry in names(entryPoints)) {
    set.seed(9)
    result <- callWith(entry, analysisArgs(geneScore = scores, genesetFile = file,
                                           nPerm = 2, fdrCutoff = 1e30))
    expect_identical(result$GenesetName, c("TOP", "SPREAD"), label = entry)
    expect_identical(result$Size, c(3L, 3L), label = entry)
    expect_identical(randomState(), drawn, label = entry)
  }
})
