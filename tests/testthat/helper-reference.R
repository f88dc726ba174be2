# A slow, literal R model of the native analysis, its scoring written rule by
# rule and independently of the C++ code, its gene sets read by the
# package's R reader, and a generator of small, awkward inputs to compare the
# two on. Every floating-point operation is done one at a time
# and in the order the analysis defines (no sum(), mean() or cumsum() over
# doubles, which may accumulate in extended precision), so that the
# comparison can be bit for bit.

# The value a double takes once narrowed to single precision and widened back.
asSingle <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4), "double", n = length(x), size = 4)
}

# Scalar arguments are taken as 32-bit integers the way R coerces them
# (truncation towards zero, NA for NA).
asInt32 <- function(x) suppressWarnings(as.integer(x))

# A size bound compared as an unsigned 32-bit value: negative bounds wrap
# round to 2^32 plus their value (NA is the most negative integer).
asUnsigned32 <- function(bound) {
  if (is.na(bound)) return(2^31)
  if (bound < 0) bound + 2^32 else as.double(bound)
}

# Comparisons in which NaN is simply false, as in C.
gt <- function(a, b) { z <- a > b; z[is.na(z)] <- FALSE; z }
ge <- function(a, b) { z <- a >= b; z[is.na(z)] <- FALSE; z }
lt <- function(a, b) { z <- a < b; z[is.na(z)] <- FALSE; z }
le <- function(a, b) { z <- a <= b; z[is.na(z)] <- FALSE; z }

# 0-based position at which a binary search for x stops in `scores`, which
# is trusted to be decreasing; a NaN on either side stops at that probe.
findRank <- function(scores, x) {
  lo <- 0L
  hi <- length(scores) - 1L
  repeat {
    mid <- (lo + hi) %/% 2L
    s <- scores[mid + 1L]
    if (isTRUE(s > x)) {
      lo <- mid + 1L
      if (hi < lo) return(mid)
    } else if (isTRUE(x > s)) {
      hi <- mid - 1L
      if (hi < lo) return(mid)
    } else {
      return(mid)
    }
  }
}

fillRanks <- function(values, geneScore) {
  vapply(values, function(x) as.double(findRank(geneScore, x)), 0)
}

# The gene sets of the gene-set file `path`: a list of (name, 0-based member
# positions) for every line whose matched size lies within the bounds. Lines
# and members are those of the package's own R reader, so that every
# comparison with the native analysis checks that reader too.
readGenesetFile <- function(path, geneNames, minSize, maxSize) {
  # The analysis reads a missing gene name as the text NA.
  geneNames[is.na(geneNames)] <- "NA"
  index <- Korvanthelmic:::geneIndex(stats::setNames(-seq_along(geneNames), geneNames))
  sets <- Korvanthelmic:::genesetMembers(path, index)
  members <- Korvanthelmic:::membersOf(sets, seq_along(sets$name))
  size <- lengths(members)
  kept <- which(size >= asUnsigned32(minSize) & size <= asUnsigned32(maxSize))
  lapply(kept, function(k) list(name = sets$name[k], members = members[[k]] - 1L))
}

# One uniform permutation of x by the pool method: N draws, each picking one
# of the indices still in the pool and moving the pool's last one into its
# place.
samplePermutation <- function(x) {
  N <- length(x)
  pool <- seq_len(N) - 1L
  out <- integer(N)
  u <- runif(N)
  for (i in seq_len(N) - 1L) {
    n <- N - i
    j <- trunc(u[i + 1] * n)
    out[i + 1] <- pool[j + 1]
    pool[j + 1] <- pool[n]
  }
  x[out + 1L]
}

# Running-sum score of one set in one run. `runScores` is NULL for the
# observed run, the permuted scores otherwise.
enrichmentScore <- function(members, geneScore, geneRank, runScores,
                            weighted, twoTailed) {
  N <- length(geneScore)
  hitRanks <- integer()
  total <- 0
  for (p in members) {
    r <- as.integer(trunc(geneRank[p + 1]))
    hitRanks <- c(hitRanks, r)
    if (weighted) {
      carried <- if (is.null(runScores)) geneScore[r + 1] else runScores[p + 1]
      total <- total + abs(carried)
    } else {
      total <- total + 1
    }
  }
  if (length(hitRanks) == 0) return(0)

  offer <- function(best, value) {
    better <- if (twoTailed) gt(abs(value), abs(best)) else gt(value, best)
    if (better) value else best
  }
  hitRanks <- sort(hitRanks)
  M <- length(hitRanks)
  best <- 0
  runningSum <- 0
  for (j in seq_len(M) - 1L) {
    missStep <- 1 / as.double(N - M)
    penalty <- as.double(hitRanks[j + 1] - j) * missStep
    best <- offer(best, runningSum - penalty)
    step <- if (weighted) abs(geneScore[hitRanks[j + 1] + 1]) else 1
    runningSum <- step / total + runningSum
    best <- offer(best, runningSum - penalty)
  }
  best
}

# Every row divided by the mean of its own permutation scores of the same
# sign; a side without permutation scores is left as it is.
normaliseRows <- function(es) {
  nPerm <- ncol(es) - 1
  if (nPerm == 0) return(es)
  for (i in seq_len(nrow(es))) {
    sP <- 0; cP <- 0L; sN <- 0; cN <- 0L
    for (k in seq_len(nPerm) + 1) {
      x <- es[i, k]
      if (ge(x, 0)) {
        sP <- sP + x; cP <- cP + 1L
      } else {
        sN <- sN + x; cN <- cN + 1L
      }
    }
    row <- es[i, ]
    if (cP > 0) {
      mP <- sP / cP
      on <- ge(row, 0)
      row[on] <- row[on] / mP
    }
    if (cN > 0) {
      mN <- abs(sN / cN)
      on <- lt(es[i, ], 0)
      row[on] <- row[on] / mN
    }
    es[i, ] <- row
  }
  es
}

nominalPValue <- function(nesRow) {
  o <- nesRow[1]
  null <- nesRow[-1]
  if (ge(o, 0)) {
    d <- sum(ge(null, 0))
    h <- sum(ge(null, 0) & ge(null, o))
  } else {
    d <- sum(lt(null, 0))
    h <- sum(lt(null, 0) & le(null, o))
  }
  as.double(h) / as.double(d)
}

fdrQValue <- function(nes, i, counts) {
  o <- nes[i, 1]
  null <- as.vector(nes[, -1])
  observed <- nes[, 1]
  if (ge(o, 0)) {
    a <- sum(ge(null, o))
    b <- sum(ge(observed, o))
    (as.double(a) / counts$nullNonNeg) / (as.double(b) / counts$obsNonNeg)
  } else {
    a <- sum(le(null, o))
    b <- sum(le(observed, o))
    (as.double(a) / counts$nullNeg) / (as.double(b) / counts$obsNeg)
  }
}

resultTable <- function(rows, twoTailed) {
  columns <- list(
    "GenesetName" = as.character(rows$name),
    "Size" = as.integer(rows$size),
    "NES" = as.double(rows$nes),
    "Nominal P-value" = as.double(rows$p),
    "FDR Q-value" = as.double(rows$q)
  )
  if (twoTailed) columns[["Direction"]] <- as.character(rows$direction)
  as.data.frame(columns)
}

# The analysis up to the unrounded statistics: for every kept set in file
# order its name, size, NES, nominal p-value and q-value. `gmt` is the path
# of a gene-set file. Draws from R's generator exactly as the native code
# does, and warns as it does when no set is kept.
referenceStatistics <- function(geneScore, gmt, minSize, maxSize, nPerm,
                                weight, twoTailed) {
  geneNames <- names(geneScore)
  geneScore <- as.double(geneScore)
  minSize <- asInt32(minSize)
  maxSize <- asInt32(maxSize)
  weight <- as.double(weight)
  nPerm <- asInt32(nPerm)
  if (is.na(nPerm) || nPerm < 0 || nPerm == .Machine$integer.max) {
    stop("nPerm must be a whole number from 0 to 2147483646")
  }
  if (!file.exists(gmt) || dir.exists(gmt)) stop("cannot open gene-set file")
  sets <- readGenesetFile(gmt, geneNames, minSize, maxSize)
  if (length(sets) == 0) warning(Korvanthelmic:::noSetWarning, call. = FALSE)

  # 0 weighs every hit alike; anything else, NaN included, weighs a hit by
  # its absolute score.
  weighted <- is.na(weight) || weight != 0
  S <- length(sets)
  es <- matrix(0, nrow = S, ncol = nPerm + 1)
  geneRank <- fillRanks(geneScore, geneScore)
  for (i in seq_len(S)) {
    es[i, 1] <- enrichmentScore(sets[[i]]$members, geneScore, geneRank, NULL,
                                weighted, twoTailed)
  }
  for (k in seq_len(nPerm)) {
    perm <- samplePermutation(geneScore)
    geneRank <- fillRanks(perm, geneScore)
    for (i in seq_len(S)) {
      es[i, k + 1] <- enrichmentScore(sets[[i]]$members, geneScore, geneRank,
                                      perm, weighted, twoTailed)
    }
  }

  stats <- list(name = character(), size = integer(), nes = double(),
                p = double(), q = double())
  if (S > 0) {
    # The sign counts come from the raw scores, before normalisation.
    obsNonNeg <- sum(ge(es[, 1], 0))
    nullNonNeg <- sum(ge(es[, -1], 0))
    counts <- list(obsNonNeg = as.double(obsNonNeg),
                   obsNeg = as.double(S - obsNonNeg),
                   nullNonNeg = as.double(nullNonNeg),
                   nullNeg = as.double(S * nPerm - nullNonNeg))
    nes <- normaliseRows(es)
    stats$name <- vapply(sets, function(set) set$name, "")
    stats$size <- vapply(sets, function(set) length(set$members), 0L)
    stats$nes <- nes[, 1]
    stats$p <- vapply(seq_len(S), function(i) nominalPValue(nes[i, ]), 0)
    stats$q <- vapply(seq_len(S), function(i) fdrQValue(nes, i, counts), 0)
  }
  stats
}

# The result table from those statistics: p and q rounded to four
# significant digits, and the sets whose rounded q does not exceed the
# single-precision cut-off, in file order.
referenceTable <- function(stats, fdrCutoff, twoTailed) {
  cutoff <- asSingle(fdrCutoff)
  rows <- list(name = character(), size = integer(), nes = double(),
               p = double(), q = double(), direction = character())
  for (i in seq_along(stats$name)) {
    o <- stats$nes[i]
    qRounded <- signif(stats$q[i], 4)
    if (le(qRounded, cutoff)) {
      rows$name <- c(rows$name, stats$name[i])
      rows$size <- c(rows$size, stats$size[i])
      rows$nes <- c(rows$nes, o)
      rows$p <- c(rows$p, signif(stats$p[i], 4))
      rows$q <- c(rows$q, qRounded)
      rows$direction <- c(rows$direction, if (ge(o, 0)) "UP" else "DOWN")
    }
  }
  resultTable(rows, twoTailed)
}

referenceGsea <- function(geneScore, gmt, minSize, maxSize, nPerm, fdrCutoff,
                          weight, twoTailed) {
  stats <- referenceStatistics(geneScore, gmt, minSize, maxSize, nPerm,
                               weight, twoTailed)
  referenceTable(stats, fdrCutoff, twoTailed)
}

# A small random case: scores with ties, zeros, negatives and now and then a
# NaN or an unsorted stretch; names with duplicates, quotes and gaps; a
# gene-set text with repeated genes, unknown and quoted fields, runs of TABs,
# CRLF and empty lines; bounds, permutation counts, cut-offs and weights over
# their awkward values. Returns the arguments and the text, written to a
# temporary file.
randomCase <- function() {
  pick <- function(x, ...) x[sample.int(length(x), 1, ...)]
  n <- pick(c(1L, 2L, 3L, sample(4:24, 6)))
  levels <- list(c(-2, -1, 0, 1, 2), seq(-3, 3, by = 0.5), c(0, 0, 1e-3, 5))
  levels <- levels[[sample.int(3, 1)]]
  score <- if (runif(1) < 0.5) sample(levels, n, replace = TRUE) else round(rnorm(n), 2)
  score <- sort(score, decreasing = TRUE)
  if (runif(1) < 0.1) score[sample.int(n, 1)] <- NaN
  if (runif(1) < 0.05) score <- sample(score)
  if (runif(1) < 0.05) score <- as.integer(round(score))  # NaN becomes NA

  genes <- paste0("G", seq_len(n))
  geneNames <- genes
  for (i in seq_len(n)) {
    u <- runif(1)
    if (u < 0.08) geneNames[i] <- pick(genes)                      # duplicate
    else if (u < 0.14) geneNames[i] <- paste0("\"", genes[i], "\"")  # quoted
    else if (u < 0.17) geneNames[i] <- paste0("\"", genes[i], "x")  # quote, odd end
    else if (u < 0.19) geneNames[i] <- pick(c("\"", "", NA, "\"\"G1\"\""))
  }
  names(score) <- geneNames

  fieldPool <- c(genes, genes, "X1", "NA", "\"G1\"", "G1 ", "G2\r")
  sep <- function() strrep("\t", pick(c(1, 1, 1, 2, 3)))
  lines <- character()
  for (s in seq_len(pick(c(0:8, 3:8)))) {
    name <- if (runif(1) < 0.1) pick(genes) else paste0("S", pick(1:6))
    description <- pick(c("na", "http://x", pick(genes)))
    members <- sample(fieldPool, pick(0:(n + 3)), replace = TRUE)
    fields <- c(name, if (runif(1) < 0.8) description, members)
    line <- paste0(if (runif(1) < 0.1) sep(), fields[1])
    for (field in fields[-1]) line <- paste0(line, sep(), field)
    if (runif(1) < 0.1) line <- paste0(line, sep())
    lines <- c(lines, line)
    if (runif(1) < 0.1) lines <- c(lines, pick(c("", "\t", "\t\t", "\r")))
  }
  ends <- ifelse(runif(length(lines)) < 0.3, "\r\n", "\n")
  text <- paste0(lines, ends, collapse = "")
  if (runif(1) < 0.3) text <- sub("\r?\n$", "", text)
  if (runif(1) < 0.05) text <- paste0(text, "\r")

  file <- tempfile(fileext = ".gmt")
  writeBin(charToRaw(text), file)
  list(
    geneScore = score,
    file = file,
    minSize = pick(c(0, 0, 0, 1, 1, 1, 2, 3, 1.7, -1, NA)),
    maxSize = pick(c(2, 4, 8, 30, 30, 1000, 1000, 0, -1, NA)),
    nPerm = pick(c(0L, 1L, 2L, 5L, 7.9, sample(3:60, 4), sample(61:200, 2))),
    fdrCutoff = pick(c(1, 1, 1, 2, 2, 2, 0.5, 0.5, 0.3333, 0.7, 0.9, 0.05, Inf, -1, NaN)),
    weight = pick(c(0, 1, 2, -1, NaN, NA, 0.5)),
    twoTailed = runif(1) < 0.5
  )
}

nativeGsea <- function(geneScore, gmt, minSize, maxSize, nPerm, fdrCutoff,
                       weight, twoTailed) {
  analysis <- if (twoTailed) {
    Korvanthelmic:::twotailedGSEA
  } else {
    Korvanthelmic:::onetailedGSEA
  }
  analysis(geneScore, gmt, minSize, maxSize, nPerm, fdrCutoff, weight)
}

# Runs `f` from the given seed and records what a caller can see: the value
# (or just the fact of an error), the warnings and the generator state left.
observeCall <- function(seed, f) {
  set.seed(seed)
  warnings <- character()
  value <- tryCatch(
    withCallingHandlers(f(), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) "error"
  )
  list(value = value, warnings = warnings, seed = .Random.seed)
}

# Bit-for-bit agreement of two observations (identical(), so NA and NaN
# differ too), with a readable difference and the case on failure.
expectSameObservation <- function(native, reference, case) {
  same <- identical(native, reference)
  message <- ""
  if (!same) {
    message <- paste(c(
      "native and reference differ:",
      format(waldo::compare(native, reference, x_arg = "native", y_arg = "reference")),
      "case:", utils::capture.output(utils::str(case)),
      "gene-set text:", deparse(rawToChar(readBin(case$file, "raw", file.size(case$file))))
    ), collapse = "\n")
  }
  expect(same, message)
}
