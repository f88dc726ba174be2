# The R-side cost of gene sets given as a named list (or a data frame of set
# and gene) on an MSigDB-like shape: 25,000 genes, 15,000 sets of log-normal
# size 5..2,000 (median 35), genes drawn with skewed popularity, sizes kept
# 5..2,000, 1,000 permutations, two-tailed. The native routine is timed
# inside each call, so R-side seconds are the call's seconds less the
# routine's, both from the same call. Each build runs in its own process;
# the table shows both and checks that their tables agree.
#   Rscript bench/list-input.R lib=/new/lib against=/old/lib reps=5
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
reps <- as.integer(option("reps", 3L))
nPerm <- as.integer(option("nPerm", 1000L))

msigdbLike <- function(seed = 20261223L) {
  set.seed(seed)
  genes <- 25000L
  sets <- 15000L
  geneNames <- sprintf("GENE%05d", seq_len(genes))
  scores <- sort(stats::setNames(stats::rnorm(genes), sample(geneNames)), decreasing = TRUE)
  sizes <- pmin(pmax(round(stats::rlnorm(sets, log(35), 1)), 5L), 2000L)
  # Gene i is drawn with a probability falling as 1 / sqrt(i).
  members <- lapply(sizes, function(size) {
    picked <- integer()
    while (length(picked) < size) {
      picked <- unique(c(picked, ceiling(genes * stats::runif(2L * size)^2)))
    }
    geneNames[picked[seq_len(size)]]
  })
  names(members) <- sprintf("SET%05d", seq_len(sets))
  list(scores = scores, sets = members)
}

child <- option("child", NULL)
if (!is.null(child)) {
  library(Korvanthelmic, lib.loc = option("lib", NULL))
  data <- msigdbLike()
  forms <- list(list = data$sets)
  # Builds before the data-frame form would take a data frame for a list.
  if (exists("genesetTable", asNamespace("Korvanthelmic"))) {
    forms$`data frame` <- data.frame(set = rep(names(data$sets), lengths(data$sets)),
                                     gene = unlist(data$sets, use.names = FALSE))
  }
  ns <- asNamespace("Korvanthelmic")
  native <- 0
  routine <- get("twotailedGSEA", ns)
  unlockBinding("twotailedGSEA", ns)
  assign("twotailedGSEA", envir = ns, function(...) {
    start <- proc.time()[["elapsed"]]
    on.exit(native <<- native + proc.time()[["elapsed"]] - start)
    routine(...)
  })
  rows <- list()
  tables <- list()
  for (form in names(forms)) {
    for (rep in seq_len(reps + 1L)) {
      native <- 0
      set.seed(1)
      start <- proc.time()[["elapsed"]]
      result <- RadaVivuRIRE(data$scores, forms[[form]], minGenesetSize = 5,
                             maxGenesetSize = 2000, nPerm = nPerm, twoTailed = TRUE)
      total <- proc.time()[["elapsed"]] - start
      if (rep > 1L) rows[[length(rows) + 1L]] <- data.frame(form = form, total = total, native = native)
    }
    tables[[form]] <- as.data.frame(lapply(unclass(result)[1:6], identity))
  }
  saveRDS(list(times = do.call(rbind, rows), tables = tables, seed = .Random.seed), child)
  quit(save = "no")
}

builds <- c(after = option("lib", ""), before = option("against", ""))
builds <- builds[nzchar(builds)]
runs <- lapply(builds, function(lib) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)),
                      paste0("child=", out), paste0("lib=", lib), paste0("reps=", reps),
                      paste0("nPerm=", nPerm)))
  stopifnot(status == 0)
  readRDS(out)
})
cat(sprintf("MSigDB-like list input, %d permutations, two-tailed, medians of %d calls\n",
            nPerm, reps))
cat(sprintf("%-8s %-11s %9s %9s %9s %8s\n", "build", "form", "call s", "native s", "R-side s",
            "R share"))
for (build in names(runs)) {
  times <- runs[[build]]$times
  for (form in unique(times$form)) {
    t <- times[times$form == form, ]
    rside <- stats::median(t$total - t$native)
    cat(sprintf("%-8s %-11s %9.3f %9.3f %9.3f %7.1f%%\n", build, form, stats::median(t$total),
                stats::median(t$native), rside, 100 * rside / stats::median(t$total)))
  }
}
if (length(runs) == 2L) {
  # Every form's table; a build without the data-frame form has the list's only.
  forms <- intersect(names(runs[[1]]$tables), names(runs[[2]]$tables))
  same <- identical(runs[[1]]$tables[forms], runs[[2]]$tables[forms]) &&
    identical(runs[[1]]$seed, runs[[2]]$seed)
  cat("same tables (", paste(forms, collapse = ", "), ") and generator state in both builds: ",
      same, "\n", sep = "")
}
