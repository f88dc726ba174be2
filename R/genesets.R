# Gene sets come as the path of a gene-set file, a named list of character
# vectors, or a data frame of set and gene. These helpers check each form,
# read a file as the analysis reads it, and hand a list or data frame to the
# analysis through a temporary file.
#
# How the analysis reads a gene-set file. genesetLines(), lineFields(),
# matchableNames() and fieldMembers() follow these rules, and every R reader
# of a file goes through them, so that leadingEdge(), plotRunningSum() and
# the result's leading edges see the sets that the analysis scored:
# - The file is bytes: nothing is decoded, re-encoded, trimmed or folded.
# - Lines end at LF; the last line needs none. A CR that ends a line is
#   dropped with it.
# - Fields are the maximal runs of bytes other than TAB, so runs of TABs and
#   TABs at either end of a line make no empty field. A line without a field
#   is no set.
# - The first field names the set, up to its first NUL byte. Every further
#   field is a gene, the description of a .gmt line included.
# - A gene field matches the gene of `geneScore` whose name equals it byte
#   for byte once one layer of surrounding double quotes is taken off the
#   name (never off the field); a field holding a NUL byte matches nothing.
#   Each matching field is a member: a gene listed twice on a line counts
#   twice. Lines with equal names are separate sets.
# - A set is kept when its number of members lies within the size bounds.

# The path of an existing gene-set file, with a leading ~ expanded: a
# non-empty regular file where R reads it, and where the analysis reads it
# (`byAnalysis`), anything but a directory, since the analysis tells the kind
# of a special file itself and reads an empty file as one without sets.
checkGenesetPath <- function(path, name, byAnalysis = FALSE) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    refuse("`", name, "` must be the path of a gene-set file, a named list of ",
           "character vectors of gene names, or a data frame of set and gene.")
  }
  checkRegularFile(path, "gene-set file", emptyAllowed = byAnalysis)
}

# R cannot tell a FIFO, socket or device from a regular file without opening
# it, and opening a FIFO blocks until a writer comes. All of them report a
# size of 0, so a path of size 0 is never opened: an empty regular file has
# nothing to read anyway. Returns the path with a leading ~ expanded.
checkRegularFile <- function(path, what, emptyAllowed = FALSE) {
  expanded <- path.expand(path)
  info <- file.info(expanded, extra_cols = FALSE)
  if (is.na(info$size)) {
    refuse("cannot find the ", what, " '", path, "'; check the path ",
           "(the working directory is '", getwd(), "').")
  }
  if (isTRUE(info$isdir)) {
    refuse("cannot read the ", what, " '", path, "': it is a directory, not a regular file.")
  }
  if (info$size == 0 && !emptyAllowed) {
    refuse("cannot read the ", what, " '", path, "': it is empty or not a regular ",
           "file (a FIFO, socket or device).")
  }
  expanded
}

# The bytes of a checked regular file: at most its size when checked, so
# that a file that grows meanwhile cannot hold the reader.
readFileBytes <- function(path) {
  readBin(path, "raw", file.size(path))
}

# What makes these bytes unreadable as gene sets or ranked genes, or NULL:
# a compressed file or UTF-16 text, in which no name can match.
unreadableAs <- function(bytes) {
  head <- bytes[seq_len(min(length(bytes), 1024L))]
  if (length(head) >= 2L && head[1L] == as.raw(0x1f) && head[2L] == as.raw(0x8b)) {
    return("it is gzip-compressed; decompress it first (e.g. R.utils::gunzip(), or gunzip)")
  }
  bom <- length(head) >= 2L && ((head[1L] == as.raw(0xff) && head[2L] == as.raw(0xfe)) ||
                                  (head[1L] == as.raw(0xfe) && head[2L] == as.raw(0xff)))
  zero <- head == as.raw(0L)
  # Latin text in UTF-16 has a NUL in every other byte.
  alternating <- length(head) >= 8L &&
    max(mean(zero[c(TRUE, FALSE)]), mean(zero[c(FALSE, TRUE)])) > 0.4
  if (bom || alternating) {
    return(paste0("it is UTF-16 text; save it as UTF-8, e.g. ",
                  "writeLines(readLines(file(path, encoding = \"UTF-16\")), \"converted.txt\")"))
  }
  NULL
}

# The lines of a gene-set file that have a field: `name` (the first field,
# up to its first NUL) and `rest` (the text after it, holding the gene
# fields, which lineFields() splits), in file order.
readGenesetLines <- function(path) {
  bytes <- readFileBytes(path)
  trouble <- unreadableAs(bytes)
  if (!is.null(trouble)) {
    refuse("cannot read the gene-set file '", path, "': ", trouble, ".")
  }
  genesetLines(bytes)
}

genesetLines <- function(bytes) {
  escaped <- any(bytes == as.raw(0L))
  if (escaped) bytes <- escapeNul(bytes)
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE, useBytes = TRUE)[[1L]]
  lines <- sub("\r$", "", lines, perl = TRUE, useBytes = TRUE)
  lines <- lines[grepl("[^\t]", lines, perl = TRUE, useBytes = TRUE)]
  name <- sub("^\t*([^\t]*).*", "\\1", lines, perl = TRUE, useBytes = TRUE)
  if (escaped) {
    name <- unescapeNul(sub(paste0(beforeNul, "\001\002.*"), "\\1", name, perl = TRUE,
                            useBytes = TRUE))
  }
  list(name = name, rest = sub("^\t*[^\t]*", "", lines, perl = TRUE, useBytes = TRUE),
       escaped = escaped)
}

# No R string holds a NUL byte, so the bytes of a file that has one are read
# with each NUL written as the pair 01 02 and each 01 byte as 01 01
# (`escaped`): a NUL is then a 02 after an odd run of 01s, which beforeNul
# finds by taking the pairs in order. The names and fields read are undone.
escapeNul <- function(bytes) {
  special <- bytes == as.raw(0L) | bytes == as.raw(1L)
  escaped <- rep(bytes, 1L + special)
  second <- cumsum(1L + special)[special]
  escaped[second - 1L] <- as.raw(1L)
  escaped[second] <- as.raw(ifelse(bytes[special] == as.raw(0L), 2L, 1L))
  escaped
}

beforeNul <- "^((?:[^\001]|\001\001)*)"

unescapeNul <- function(x) gsub("\001\001", "\001", x, fixed = TRUE, useBytes = TRUE)

# The gene fields of lines `k` of `lines` (from genesetLines()).
lineFields <- function(lines, k = seq_along(lines$name)) {
  fields <- lapply(strsplit(lines$rest[k], "\t", fixed = TRUE, useBytes = TRUE),
                   function(f) f[nzchar(f)])
  if (isTRUE(lines$escaped)) {
    field <- unlist(fields, use.names = FALSE)
    owner <- rep.int(seq_along(fields), lengths(fields))
    keep <- !grepl(paste0(beforeNul, "\001\002"), field, perl = TRUE, useBytes = TRUE)
    fields <- unname(split(unescapeNul(field[keep]), factor(owner[keep], seq_along(fields))))
  }
  fields
}

# Gene names as the analysis matches them: one layer of surrounding double
# quotes removed from a name that starts with one. Counted in bytes, since
# a name need not be valid text.
matchableNames <- function(geneNames) {
  quoted <- which(startsWith(geneNames, "\""))
  if (length(quoted)) {
    inner <- geneNames[quoted]
    Encoding(inner) <- "bytes"
    inner <- substr(inner, 2L, nchar(inner, type = "bytes") - 1L)
    Encoding(inner) <- "unknown"
    geneNames[quoted] <- inner
  }
  geneNames
}

# The members of each set of gene fields read from a file: the positions in
# `geneScore` (through its geneIndex()) of its fields that name a gene, in
# field order. One lookup for all of them.
fieldMembers <- function(index, fields) {
  position <- genePositions(index, unlist(fields, use.names = FALSE), fromFile = TRUE)
  owner <- rep.int(seq_along(fields), lengths(fields))
  found <- !is.na(position)
  unname(split(position[found], factor(owner[found], levels = seq_along(fields))))
}

# The members of the sets of lines `k` of `lines`.
lineMembers <- function(lines, index, k = seq_along(lines$name)) {
  fieldMembers(index, lineFields(lines, k))
}

# A named list or a data frame of set and gene as one flat table: `name`
# (one per set, in order), `gene` (all genes, set by set, in order) and
# `size` (the number of genes of each set). Missing and empty gene names
# stay, and match no gene (genePositions()), as no field of a gene-set file
# can be empty.
genesetTable <- function(genesets, name) {
  if (is.data.frame(genesets)) {
    if (ncol(genesets) != 2L) {
      refuse("a data frame `", name, "` must have two columns, the set's name and the ",
             "gene, e.g. msigdbr's table[, c(\"gs_name\", \"gene_symbol\")]; it has ",
             ncol(genesets), ".")
    }
    setOf <- genesets[[1L]]
    gene <- genesets[[2L]]
    if (!(is.character(setOf) || is.factor(setOf)) || !(is.character(gene) || is.factor(gene))) {
      refuse("both columns of the data frame `", name, "` must hold names (character ",
             "or factor): the set's, then the gene's.")
    }
    setOf <- as.character(setOf)
    gene <- as.character(gene)
    # A missing or empty name is among the distinct ones, far fewer to test.
    setNames <- unique(setOf)
    if (anyNA(setNames) || !all(nzchar(setNames))) {
      refuse("every row of the data frame `", name, "` must name its set in the first column.")
    }
    set <- match(setOf, setNames)
    # Rows mostly come set by set already (msigdbr's do), and then stay.
    if (is.unsorted(set)) gene <- gene[order(set, method = "radix")]
    table <- list(name = setNames, gene = gene, size = tabulate(set, length(setNames)))
  } else {
    setNames <- names(genesets)
    if (length(genesets) == 0L) {
      refuse("`", name, "` holds no gene set.")
    }
    if (is.null(setNames) || anyNA(setNames) || !all(nzchar(setNames))) {
      refuse("every gene set in the list `", name, "` must have a name: ",
             "list(SET_A = c(\"gene1\", \"gene2\"), ...).")
    }
    notCharacter <- !vapply(genesets, is.character, NA, USE.NAMES = FALSE)
    if (any(notCharacter)) {
      refuse("every gene set in the list `", name, "` must be a character vector ",
             "of gene names; not so: ", quotedList(setNames[notCharacter]), ".")
    }
    table <- list(name = setNames, gene = unlist(genesets, use.names = FALSE),
                  size = lengths(genesets, use.names = FALSE))
  }
  if (length(table$name) == 0L) {
    refuse("`", name, "` holds no gene set.")
  }
  table
}

hasSeparator <- function(x) grepl("[\t\r\n]", x, perl = TRUE, useBytes = TRUE)

# Names that a gene-set line could not hold are refused; `position` gives
# the genes found in the index, whose names are checked once per gene.
refuseSeparators <- function(table, index, position) {
  inGene <- integer()
  if (anyNA(position)) {
    unmatched <- which(is.na(position))
    inGene <- unmatched[hasSeparator(table$gene[unmatched])]
  }
  if (any(index$separator)) inGene <- c(inGene, which(index$separator[position]))
  bad <- hasSeparator(table$name)
  if (length(inGene)) bad[entrySets(table$size)[inGene]] <- TRUE
  if (any(bad)) {
    refuse("names of gene sets and genes must not contain TABs or line breaks; ",
           "they do in ", quotedList(table$name[bad]), ".")
  }
}

# The set of every entry of sets of `size` entries, set by set. rep.int()
# reads a plain vector much faster than the compact sequence seq_along() is.
entrySets <- function(size) rep.int(seq_along(size) + 0L, size)

# The members of every set of a table, as positions in `geneScore`, each
# gene once per set in the order of its first listing: `position` and the
# `size` of every set.
tableMembers <- function(table, position, geneCount) {
  size <- table$size
  setCount <- length(size)
  set <- entrySets(size)
  if (anyNA(position)) {
    found <- which(!is.na(position))
    position <- position[found]
    set <- set[found]
    size <- tabulate(set, setCount)
  }
  # Keys of gene, then set, which ordering by gene alone sorts (the order
  # is stable and sets come in order): a gene listed again in a set is a
  # key equal to its neighbour. Hashing all of them would cost more.
  key <- if ((geneCount + 1) * (setCount + 1) < .Machine$integer.max) {
    position * (setCount + 1L) + set
  } else {
    position * (setCount + 1) + set
  }
  if (is.unsorted(key[order(position, method = "radix")], strictly = TRUE)) {
    again <- duplicated(key)
    position <- position[!again]
    size <- tabulate(set[!again], setCount)
  }
  list(position = position, size = size)
}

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

quotedList <- function(x, most = 5L) {
  shown <- paste0("'", utils::head(x, most), "'", collapse = ", ")
  if (length(x) > most) shown <- paste0(shown, ", ...")
  shown
}

# Any form of gene sets, checked: the expanded path of a file, or a table.
genesetInput <- function(genesets, name = "genesetFile", byAnalysis = FALSE) {
  if (is.list(genesets)) {
    genesetTable(genesets, name)
  } else {
    checkGenesetPath(genesets, name, byAnalysis)
  }
}
