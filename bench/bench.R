# Times both analyses, file reading included, on four shapes of data, each
# generated with a fixed seed: synthetic (20,000 genes with normal scores,
# 5,000 sets of log-uniform size 15 to 500), transcript-level (60,000 genes,
# 300 sets of log-uniform size 15 to 500: most member genes in one set or
# two), MSigDB-like (25,000 genes, 15,000 sets of log-normal size 5 to 2,000
# with median 35, genes drawn with skewed popularity, kept from 5 to 2,000)
# and the real naive-vs-Th1 ranking with Reactome sets that ships in the
# package's extdata (read from the build that library() loads). Prints
# medians over the repetitions, the peak memory each call added to the
# process, the time of the permutations alone (the floor under every time),
# and a scaling table.
#   Rscript bench/bench.R                 # everything (many minutes)
#   Rscript bench/bench.R quick           # skip the 10,000-permutation runs
#   Rscript bench/bench.R lib=/some/lib   # time the build installed there
#   Rscript bench/bench.R reps=5          # repetitions per case (default 3)
#   Rscript bench/bench.R cases=transcript,msigdb
#       only these shapes (real, synthetic, transcript, msigdb)
#   Rscript bench/bench.R against=/old/lib
#       times the main table for the build of lib= (or the default library)
#       and the one installed in /old/lib, alternating call by call in this
#       one process, and prints both medians and their ratio, then the same
#       less the permutations alone: the scoring's own ratio. This machine's
#       speed drifts by tens of percent over minutes, which swamps the
#       difference of two builds timed in separate runs.
#   Rscript bench/bench.R peer=~/peer-lib [against=/old/lib] [nosweep]
#       times, side by side in this one process and call by call in turn,
#       the whole R call RadaVivuRIRE() (two-tailed, weighted) and its native
#       routine alone, the native routine of the build in against= if given,
#       and fgsea's fgseaSimple() single-threaded (gene-set file read
#       included) from the library in peer= (skipped, with a note, where
#       fgsea is not installed there), all with sets of 15 to 500 genes, on
#       the four shapes and then on two sweeps at 1,000 permutations: genes
#       5,000 to 200,000 at 300 sets, and sets 100 to 30,000 at 20,000
#       genes. Prints the medians and the ratios of the medians, each ratio
#       with the spread of the ratios of the calls timed one after the
#       other (lowest and highest).
args <- commandArgs(trailingOnly = TRUE)
# A fixed mmap threshold (set both ways: older and newer glibc) makes malloc
# hand every block of 4 MiB or more back when it is freed, so that each call's
# peak shows in the resident size; smaller blocks, like the sampler's, stay in
# the heap as they would in a normal session. Rerun under it.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
if (Sys.getenv("MALLOC_MMAP_THRESHOLD_") == "") {
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, args),
                    env = c("MALLOC_MMAP_THRESHOLD_=4194304",
                            "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304"))
  quit(save = "no", status = status)
}
options(width = 200)
source(file.path(dirname(script), "common.R"))
quick <- "quick" %in% args
reps <- as.integer(option("reps", 3L))
lib <- option("lib", NULL)
against <- option("against", NULL)
peer <- option("peer", NULL)
if (!is.null(peer)) peer <- path.expand(peer)
shapes <- c("real", "synthetic", "transcript", "msigdb")
cases <- strsplit(option("cases", paste(shapes, collapse = ",")), ",")[[1]]
if (!all(cases %in% shapes)) {
  stop("cases= takes some of ", paste(shapes, collapse = ", "), call. = FALSE)
}
library(Korvanthelmic, lib.loc = lib)
# The other build's native code, loaded from a copy of its shared object
# (one path loads once) and called through its registered routines; the R
# code of both is that of the build loaded above.
againstDll <- if (!is.null(against)) {
  copy <- tempfile(fileext = .Platform$dynlib.ext)
  stopifnot(file.copy(file.path(against, "Korvanthelmic", "libs",
                                paste0("Korvanthelmic", .Platform$dynlib.ext)), copy))
  dyn.load(copy)
}
cat("Korvanthelmic", format(utils::packageVersion("Korvanthelmic")), "from",
    dirname(find.package("Korvanthelmic")), "\n\n")

# The real data, inst/extdata/naive-th1.rnk and reactome-mouse.gmt as
# installed; it is only read, so the build loaded above serves for lib= and
# against= alike.
extdata <- system.file("extdata", package = "Korvanthelmic", lib.loc = lib)
makeData <- list(
  real = function() realData(extdata),
  synthetic = function() syntheticData(20000L, 5000L),
  transcript = function() syntheticData(60000L, 300L),
  msigdb = function() msigdbData()
)

# The same scores with a gene-set file that keeps no set: every permutation
# is still drawn (n uniforms each), nothing is scored.
noSet <- function(data) {
  gmt <- tempfile(fileext = ".gmt")
  writeLines("NONE\tna\tno-such-gene", gmt)
  modifyList(data, list(gmt = gmt, sets = 0L, entries = 0L))
}

memoryKb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), status, value = TRUE)))
}

# Resets the process's peak resident size so that the next reading is the
# peak of one call; unavailable on some kernels, then NA is reported.
resetPeak <- function() {
  tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

runOnce <- function(data, routine, nPerm, seed, dll = getLoadedDLLs()[["Korvanthelmic"]]) {
  native <- getNativeSymbolInfo(routine, dll)
  gc()
  before <- memoryKb("VmRSS")
  peakKnown <- resetPeak()
  set.seed(seed)
  seconds <- system.time(suppressWarnings(
    .Call(native, data$scores, data$gmt, data$minSize, data$maxSize, nPerm, 0.25, 1)
  ))[["elapsed"]]
  c(seconds = seconds, peakMb = if (peakKnown) (memoryKb("VmHWM") - before) / 1024 else NA)
}

timeCase <- function(label, data, nPerm, routine) {
  runs <- vapply(seq_len(reps), function(i) runOnce(data, routine, nPerm, i), c(0, 0))
  seconds <- stats::median(runs["seconds", ])
  units <- nPerm * (length(data$scores) + data$entries)
  data.frame(case = label, analysis = sub("GSEA$", "", routine),
             genes = length(data$scores), sets = data$sets, entries = data$entries,
             nPerm = nPerm,
             median_s = round(seconds, 3), ns_per_unit = round(1e9 * seconds / units, 2),
             peak_mb = round(max(runs["peakMb", ]), 1),
             matrix_mb = round(8 * data$sets * (nPerm + 1) / 2^20, 1))
}

# Every case of one data set: `timeOne` times a case, one row per case.
timeAll <- function(label, data, perms, routines = c("OnetailedGSEA", "TwotailedGSEA"),
                    timeOne = timeCase) {
  force(data)  # made here, not inside the first timed call
  do.call(rbind, lapply(perms, function(nPerm) {
    do.call(rbind, lapply(routines, function(routine) timeOne(label, data, nPerm, routine)))
  }))
}

perms <- if (quick) 1000L else c(1000L, 10000L)

# Both builds on one case, each repetition running one and the other; the
# medians of both.
compareMedians <- function(data, nPerm, routine) {
  # The first calls of a process run slower, and so does the first call of
  # a pair on the real data: both builds are called once untimed, and which
  # build goes first alternates from pair to pair.
  warmUp <- min(nPerm, 100L)
  runOnce(data, routine, warmUp, 0L)
  runOnce(data, routine, warmUp, 0L, againstDll)
  runs <- vapply(seq_len(reps), function(i) {
    timeThis <- function() runOnce(data, routine, nPerm, i)[["seconds"]]
    timeOther <- function() runOnce(data, routine, nPerm, i, againstDll)[["seconds"]]
    if (i %% 2 == 1) c(timeThis(), timeOther()) else rev(c(timeOther(), timeThis()))
  }, c(0, 0))
  c(stats::median(runs[1, ]), stats::median(runs[2, ]))
}

# Both analyses of one shape, and the permutations alone for each build; the
# scoring's own ratio leaves those out of both times.
compareShape <- function(label, data, nPerm) {
  floors <- compareMedians(noSet(data), nPerm, "OnetailedGSEA")
  do.call(rbind, lapply(c("OnetailedGSEA", "TwotailedGSEA"), function(routine) {
    medians <- compareMedians(data, nPerm, routine)
    data.frame(case = label, analysis = sub("GSEA$", "", routine), nPerm = nPerm,
               median_s = round(medians[1], 3), against_s = round(medians[2], 3),
               ratio = round(medians[1] / medians[2], 3),
               floor_s = round(floors[1], 3), against_floor_s = round(floors[2], 3),
               scoring_ratio = round((medians[1] - floors[1]) / (medians[2] - floors[2]), 3))
  }))
}
# The peer: fgsea's fgseaSimple, single-threaded, as its users call it on a
# gene-set file, the file's reading included.
peerReady <- !is.null(peer) &&
  suppressWarnings(requireNamespace("fgsea", lib.loc = peer, quietly = TRUE))
if (!is.null(peer) && !peerReady) {
  cat("fgsea is not installed in", peer, "- the peer is left out",
      "(../shared/peers/README.md says how to install it)\n\n")
}
if (peerReady) {
  loadNamespace("fgsea", lib.loc = peer)
  data.table::setDTthreads(1L)
  serial <- BiocParallel::SerialParam(progressbar = FALSE)
}

# One call of each contender on one data set, in turn, the first of them
# changing from repetition to repetition; every contender is called once
# untimed first. Returns the seconds, contenders in columns.
timeContenders <- function(data, nPerm, minSize = 15L, maxSize = 500L) {
  contenders <- list(
    call = function(nPerm) suppressMessages(suppressWarnings(
      RadaVivuRIRE(data$scores, data$gmt, minSize, maxSize, nPerm = nPerm))),
    native = function(nPerm) suppressWarnings(.Call(
      getNativeSymbolInfo("TwotailedGSEA", getLoadedDLLs()[["Korvanthelmic"]]),
      data$scores, data$gmt, minSize, maxSize, nPerm, Inf, 1))
  )
  if (!is.null(againstDll)) {
    contenders$against <- function(nPerm) suppressWarnings(.Call(
      getNativeSymbolInfo("TwotailedGSEA", againstDll), data$scores, data$gmt, minSize, maxSize,
      nPerm, Inf, 1))
  }
  if (peerReady) {
    contenders$peer <- function(nPerm) suppressWarnings(fgsea::fgseaSimple(
      fgsea::gmtPathways(data$gmt), data$scores, nperm = nPerm, minSize = minSize,
      maxSize = maxSize, BPPARAM = serial))
  }
  timeOne <- function(name, seed) {
    gc()
    set.seed(seed)
    system.time(contenders[[name]](nPerm))[["elapsed"]]
  }
  for (name in names(contenders)) {
    set.seed(0L)
    contenders[[name]](min(nPerm, 100L))
  }
  order <- names(contenders)
  t(vapply(seq_len(reps), function(i) {
    turn <- order[(seq_along(order) + i - 2L) %% length(order) + 1L]
    seconds <- vapply(turn, timeOne, 0, seed = i)
    seconds[order]
  }, stats::setNames(numeric(length(order)), order)))
}

# Medians, and ratios of medians with the lowest and highest ratio of the
# calls of one repetition.
compareRow <- function(label, data, nPerm, seconds) {
  medians <- apply(seconds, 2L, stats::median)
  row <- data.frame(case = label, genes = length(data$scores), sets = data$sets, nPerm = nPerm)
  for (name in colnames(seconds)) row[[paste0(name, "_s")]] <- round(medians[[name]], 3)
  ratio <- function(top, bottom) {
    if (!all(c(top, bottom) %in% colnames(seconds))) return(NULL)
    each <- seconds[, top] / seconds[, bottom]
    sprintf("%.2f [%.2f-%.2f]", medians[[top]] / medians[[bottom]], min(each), max(each))
  }
  add <- function(name, value) if (!is.null(value)) row[[name]] <<- value
  add("call/peer", ratio("call", "peer"))
  add("native/peer", ratio("native", "peer"))
  add("native/against", ratio("native", "against"))
  row
}

if (!is.null(peer)) {
  # Kept sets of 15 to 500 members, as the peer is called.
  keptSets <- function(data) {
    fields <- lapply(strsplit(readLines(data$gmt), "\t", fixed = TRUE),
                     function(f) f[nzchar(f)][-1L])
    sizes <- vapply(fields, function(genes) sum(genes %in% names(data$scores)), 0L)
    sum(sizes >= 15 & sizes <= 500)
  }
  comparePeer <- function(label, data, perms) {
    data$sets <- keptSets(data)
    do.call(rbind, lapply(perms, function(nPerm) {
      compareRow(label, data, nPerm, timeContenders(data, nPerm))
    }))
  }
  shapesTable <- do.call(rbind, lapply(cases, function(label) {
    comparePeer(label, makeData[[label]](), perms)
  }))
  cat("Median seconds over", reps, "runs of each, call by call in turn: call = RadaVivuRIRE(),",
      "native = its native routine,\nagainst = the native routine of the build in",
      if (is.null(against)) "against= (not given)" else against,
      ", peer = fgseaSimple() single-threaded; ratios of the medians [lowest-highest of the",
      "runs'].\n")
  print(shapesTable, row.names = FALSE)
  if (!"nosweep" %in% args) {
    cat("\nGenes 5,000 to 200,000 at 300 sets, 1,000 permutations:\n")
    genesSweep <- do.call(rbind, lapply(c(5000L, 20000L, 60000L, 200000L), function(genes) {
      comparePeer("genes", syntheticData(genes, 300L), 1000L)
    }))
    print(genesSweep, row.names = FALSE)
    cat("\nSets 100 to 30,000 at 20,000 genes, 1,000 permutations:\n")
    setsSweep <- do.call(rbind, lapply(c(100L, 1000L, 5000L, 15000L, 30000L), function(sets) {
      comparePeer("sets", syntheticData(20000L, sets), 1000L)
    }))
    print(setsSweep, row.names = FALSE)
  }
  quit(save = "no")
}

if (!is.null(againstDll)) {
  compared <- do.call(rbind, lapply(cases, function(label) {
    data <- makeData[[label]]()
    if (!is.null(data)) do.call(rbind, lapply(perms, function(nPerm) compareShape(label, data, nPerm)))
  }))
  cat("Median seconds over", reps, "alternating runs; against_s: the build in", against,
      "\nratio = median_s / against_s; floor_s and against_floor_s: the permutations alone",
      "(no set kept);\nscoring_ratio = (median_s - floor_s) / (against_s - against_floor_s).\n")
  print(compared, row.names = FALSE)
  quit(save = "no")
}

data <- lapply(stats::setNames(cases, cases), function(label) makeData[[label]]())
data <- Filter(Negate(is.null), data)
main <- do.call(rbind, lapply(names(data), function(label) timeAll(label, data[[label]], perms)))
cat("Median seconds over", reps, "runs; ns_per_unit = time / (nPerm x (genes + entries));\n",
    "peak_mb = largest rise of resident memory during a call;",
    "matrix_mb = 8 x sets x (nPerm + 1) bytes.\n")
print(main, row.names = FALSE)

# The floor under the times above.
floors <- do.call(rbind, lapply(names(data), function(label) {
  timeAll(label, noSet(data[[label]]), perms, "OnetailedGSEA")
}))
cat("\nThe permutations alone (the same scores, no set kept):\n")
print(floors[c("case", "genes", "nPerm", "median_s")], row.names = FALSE)

cat("\nScaling from 10,000 genes, 2,500 sets, 500 permutations:\n")
half <- syntheticData(10000L, 2500L)
scaling <- rbind(
  timeAll("base", half, c(500L, 1000L, 2000L)),
  timeAll("sets x2", syntheticData(10000L, 5000L), 500L),
  timeAll("genes x2", syntheticData(20000L, 2500L), 500L)
)
print(scaling, row.names = FALSE)
