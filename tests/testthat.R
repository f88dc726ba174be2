library(testthat)
library(Korvanthelmic)

test_check("Korvanthelmic")
