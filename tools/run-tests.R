# Runs the testthat suite against the installed package and, when given
# --cpp RUNNER (once per runner: the C++ unit tests of each build of the
# core), the C++ unit tests too; ends with one line "N passed, N failed"
# over all, and a non-zero status when anything failed.
args <- commandArgs(trailingOnly = TRUE)
cppRunners <- args[-1L][args[-length(args)] == "--cpp"]

results <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "Korvanthelmic", load_package = "installed",
  stop_on_failure = FALSE, stop_on_warning = FALSE
))
broken <- results$failed > 0 | results$error
passed <- sum(!broken & !results$skipped)
failed <- sum(broken)

for (cppRunner in cppRunners) {
  output <- system2(cppRunner, stdout = TRUE, stderr = TRUE)
  writeLines(output)
  summary <- grep("test cases:", output, value = TRUE)
  counts <- regmatches(summary, regexpr("[0-9]+ passed \\| *[0-9]+ failed", summary))
  if (length(counts) != 1L) {
    failed <- failed + 1L  # the runner crashed or printed no summary
  } else {
    numbers <- as.integer(regmatches(counts, gregexpr("[0-9]+", counts))[[1L]])
    passed <- passed + numbers[1L]
    failed <- failed + numbers[2L]
  }
}

cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
