# The advice on p-values of 0 follows most small analyses of the tests; the
# tests of the advice itself turn it on again.
withr::local_options(Korvanthelmic.advice = FALSE, .local_envir = teardown_env())
