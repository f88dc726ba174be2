# resolvePValues(): the chosen sets analysed again, alone, at more
# permutations, must give exactly what a plain analysis of those sets gives.

test_that("resolved p-values and NES are those of a plain run of the same sets", {
  scores <- smallScores()
  gmt <- smallSets()
  # The sets as a list, without the description that leads each line.
  listed <- lapply(fileFields(gmt), `[`, -1L)
  cases <- list(
    list(twoTailed = TRUE, weight = 1, below = NULL),
    list(twoTailed = FALSE, weight = 0, below = NULL),
    list(twoTailed = TRUE, weight = 0, below = 0.05)
  )
  for (case in cases) {
    label <- paste(names(case), vapply(case, format, ""), collapse = " ")
    set.seed(1)
    first <- suppressMessages(RadaVivuRIRE(scores, gmt, nPerm = 100, weight = case$weight,
                                           twoTailed = case$twoTailed))
    set.seed(7)
    resolved <- resolvePValues(first, scores, gmt, nPerm = 700, below = case$below)
    after <- randomState()
    chosen <- if (is.null(case$below)) first$Nominal.P.value == 0 else
      first$Nominal.P.value <= case$below
    expect_true(any(chosen) && !all(chosen), label = label)

    set.seed(7)
    plain <- suppressMessages(RadaVivuRIRE(
      scores, listed[first$GenesetName[chosen]], minGenesetSize = min(first$Size[chosen]),
      maxGenesetSize = max(first$Size[chosen]), nPerm = 700, weight = case$weight,
      twoTailed = case$twoTailed))
    at <- match(first$GenesetName[chosen], plain$GenesetName)
    expect_false(anyNA(at), label = label)
    expect_identical(resolved$Resolved.P.value[chosen], plain$Nominal.P.value[at], label = label)
    expect_identical(resolved$Resolved.NES[chosen], plain$NES[at], label = label)
    expect_identical(resolved$Resolved.nPerm[chosen], rep(700L, sum(chosen)), label = label)
    expect_true(all(is.na(resolved$Resolved.P.value[!chosen]) &
                      is.na(resolved$Resolved.NES[!chosen]) &
                      is.na(resolved$Resolved.nPerm[!chosen])), label = label)

    # The first analysis untouched, the new columns after it, the class and
    # settings kept.
    expect_identical(names(resolved),
                     c(names(first), "Resolved.P.value", "Resolved.NES", "Resolved.nPerm"))
    expect_identical(resolved[names(first)], first, label = label)
    expect_s3_class(resolved[1:2, ], "KorvanthelmicResult")

    # The generator advances by nPerm draws per gene, and the same seed
    # gives the same result.
    expect_identical(after, stateAfterUniforms(7, 700 * length(scores)), label = label)
    set.seed(7)
    expect_identical(resolvePValues(first, scores, gmt, nPerm = 700, below = case$below),
                     resolved, label = label)
  }
  expect_output(print(resolved), "Resolved.P.value")
})

test_that("rows of repeated names are resolved with their own sets", {
  scores <- toyScores(12)
  gmt <- gmtFile(c("S\tna\tG1\tG2\tG4", "T\tna\tG5\tG8\tG6", "S\tna\tG12\tG11\tG9"))
  set.seed(3)
  first <- RadaVivuRIRE(scores, gmt, minGenesetSize = 3, nPerm = 20)
  set.seed(4)
  resolved <- resolvePValues(first, scores, gmt, nPerm = 300, below = 1)
  set.seed(4)
  plain <- RadaVivuRIRE(scores, list(S1 = c("G1", "G2", "G4"), T = c("G5", "G8", "G6"),
                                     S2 = c("G12", "G11", "G9")),
                        minGenesetSize = 3, nPerm = 300)
  # The S at the top has the positive ES, the S at the bottom the negative.
  name <- ifelse(first$GenesetName == "S", ifelse(first$ES > 0, "S1", "S2"), first$GenesetName)
  at <- match(name, plain$GenesetName)
  expect_identical(resolved$Resolved.P.value, plain$Nominal.P.value[at])
  expect_identical(resolved$Resolved.NES, plain$NES[at])
})

test_that("calls that cannot resolve anything are refused with what to do", {
  scores <- smallScores()
  gmt <- smallSets()
  set.seed(1)
  first <- suppressMessages(RadaVivuRIRE(scores, gmt, nPerm = 100))
  noZero <- first[first$Nominal.P.value > 0, ]
  other <- list(A = names(scores)[1:20])
  cases <- list(
    list(args = list(as.data.frame(first), scores, gmt), error = "must be a result of RadaVivuRIRE()"),
    list(args = list(first[, 1:3], scores, gmt), error = "must be a result of RadaVivuRIRE()"),
    list(args = list(first, scores, gmt, nPerm = 0), error = "`nPerm` must be a whole number of at least 1"),
    list(args = list(first, scores, gmt, nPerm = 2.5), error = "`nPerm` must be a whole number"),
    list(args = list(first, scores, gmt, below = -1), error = "`below` must be a number of at least 0"),
    list(args = list(first, scores, gmt, below = 2), error = "from 0 to 1"),
    list(args = list(first, scores, gmt, below = NA), error = "`below` must be a number"),
    list(args = list(noZero, scores, gmt), error = "give `below` to resolve larger ones"),
    list(args = list(noZero, scores, gmt, below = 0), error = "of at most 0, so there is nothing"),
    list(args = list(first, scores, other), error = "there is no gene set named"),
    list(args = list(first, scores), error = "argument `genesets` is missing")
  )
  for (case in cases) {
    set.seed(9)
    before <- randomState()
    expect_error(do.call(resolvePValues, case$args), case$error, fixed = TRUE,
                 label = case$error)
    # A refusal draws nothing.
    expect_identical(randomState(), before, label = case$error)
  }
})

test_that("a long run is announced with its memory and time", {
  advise <- Korvanthelmic:::adviseOnCost
  expect_message(advise(75, 4843, 12000, 1e6), "holds 600 MB .* should take about 84 s")
  expect_silent(advise(75, 4843, 12000, 1e5))
})
