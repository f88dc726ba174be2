test_that("seeded analyses at size give exactly the kept tables and generator states", {
  expected <- readRDS(test_path("fixtures", "pinned-results.rds"))
  actual <- runPinnedCases()
  expect_identical(names(actual), names(expected))
  for (case in names(expected)) {
    expect_gt(nrow(actual[[case]]$table), 0L)
    expect_identical(actual[[case]], expected[[case]], label = case)
  }
})
