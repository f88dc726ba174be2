# The file of numbers through which the analysis receives the members of
# the sets: genes and sets named by codes of fixed width, so that the file
# is one selection of words from a table of tokens.

# The members as a gene-set file for the analysis, with genes and sets named
# by number (codeNames() of the same `digits`): line k holds set k, and gene
# i is the i-th gene of `geneScore`. Every token is a separator (LF before a
# set, TAB before a gene) and a code of fixed width, together a whole number
# of 32-bit words, so that the file is one selection of words from a table
# of tokens, the genes' first so that a member's position selects its own.
writeMemberFile <- function(members, digits, setCount, geneCount) {
  tokens <- cbind(codeTokens(digits, 9L)[, seq_len(geneCount), drop = FALSE],
                  codeTokens(digits, 10L)[, seq_len(setCount), drop = FALSE])
  start <- cumsum(members$size + 1L) - members$size
  id <- integer(length(members$position) + setCount)
  id[start] <- geneCount + seq_len(setCount)
  id[sequence(members$size, start + 1L)] <- members$position
  # Tokens of one word are selected as a vector, twice as fast as columns.
  words <- if (nrow(tokens) == 1L) tokens[id] else as.vector(tokens[, id])
  path <- tempfile("genesets", fileext = ".gmt")
  writeBin(words, path, size = 4L, endian = "little")
  path
}

# Codes are base-64 numbers of 3 digits, or 7 beyond 262,144, in letters,
# digits, - and _: no separator, and no quote that the analysis would strip.
codeAlphabet <- charToRaw("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")

# The code digits of 1 to `count`, one column per number.
codeDigits <- function(count) {
  width <- if (count <= 64^3) 3L else 7L
  place <- 64^((width - 1L):0)
  # Places that fit an integer make integer digits, computed faster.
  if (width == 3L) place <- as.integer(place)
  digit <- rep(seq_len(count) - 1L, each = width) %/% place %% 64L
  matrix(codeAlphabet[digit + 1L], nrow = width)
}

# The token of each code of `digits` after the byte `separator`, as 32-bit
# words, one column per code.
codeTokens <- function(digits, separator) {
  bytes <- rbind(as.raw(separator), digits)
  words <- readBin(as.vector(bytes), "integer", n = length(bytes) %/% 4L, size = 4L,
                   endian = "little")
  matrix(words, ncol = ncol(digits))
}

# The codes of `digits` as names.
codeNames <- function(digits) {
  end <- seq_len(ncol(digits)) * nrow(digits)
  substring(rawToChar(as.vector(digits)), end - nrow(digits) + 1L, end)
}
