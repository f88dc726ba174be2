# Gene sets come as the path of a gene-set file, a named list of character
# vectors, or a data frame of set and gene. These helpers check each form,
# read a file once, as the analysis reads it, and match every form's genes;
# memberFile.R hands the members to the analysis.
#
# How a gene-set file is read. fileTable(), fileTableSets() and
# matchableNames() follow these rules, and every R reader of a file goes
# through them (readGenesets(), then matchGenesets()), so that
# leadingEdge(), plotRunningSum() and the result's leading edges see the
# sets that the analysis scored:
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

# The path of an existing, readable gene-set file, with a leading ~ expanded.
checkGenesetPath <- function(path, name) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    refuse("`", name, "` must be the path of a gene-set file, a named list of ",
           "character vectors of gene names, or a data frame of set and gene.")
  }
  checkRegularFile(path, "gene-set file")
}

# The bytes of a gene-set file split into its sets, before any matching:
# the sets' `name` (one per line with a field, in file order), `field`
# (every field of those lines in file order, each set's name followed by
# its gene fields; NA for a gene field holding a NUL byte), `nameAt` (the
# place of each set's name among them) and `size` (the gene fields of each
# set). This is all that matching against a gene index needs, so several
# indexes can share one reading. The whole file is split at TABs and line
# ends in one pass; names stay among the fields, which spares a copy of
# every gene field.
fileTable <- function(bytes) {
  has <- function(byte) length(grepRaw(as.raw(byte), bytes, fixed = TRUE)) > 0L
  escaped <- has(0L)
  if (escaped) bytes <- escapeNul(bytes)
  lineEnd <- grepRaw(as.raw(10L), bytes, fixed = TRUE, all = TRUE)
  tab <- grepRaw(as.raw(9L), bytes, fixed = TRUE, all = TRUE)
  bytes[lineEnd] <- as.raw(9L)
  token <- character()
  if (length(bytes)) token <- strsplit(rawToChar(bytes), "\t", fixed = TRUE, useBytes = TRUE)[[1L]]
  # A line holds one token more than it has TABs; strsplit() leaves out a
  # last empty token.
  lineCount <- length(lineEnd) + 1L
  tabsBefore <- findInterval(lineEnd, tab)
  perLine <- diff(c(0L, tabsBefore, length(tab))) + 1L
  if (has(13L)) {
    last <- cumsum(perLine)
    last <- last[last <= length(token)]
    last <- last[grepl("\r$", token[last], perl = TRUE, useBytes = TRUE)]
    token[last] <- sub("\r$", "", token[last], perl = TRUE, useBytes = TRUE)
  }
  # Where no field is empty, each line's first token names its set.
  if (!escaped && length(token) && all(nzchar(token))) {
    nameAt <- cumsum(perLine) - perLine + 1L
    nameAt <- nameAt[nameAt <= length(token)]
    return(list(name = token[nameAt], field = token, nameAt = nameAt,
                size = perLine[seq_along(nameAt)] - 1L))
  }
  line <- rep.int(seq_len(lineCount), perLine)[seq_along(token)]
  nonEmpty <- which(nzchar(token))
  fieldLine <- line[nonEmpty]
  rm(line)
  field <- token[nonEmpty]
  rm(token)
  # A line's first field names its set; the rest up to the next name are
  # its gene fields.
  nameAt <- which(c(TRUE, fieldLine[-1L] != fieldLine[-length(fieldLine)])[seq_along(field)])
  name <- field[nameAt]
  if (escaped) {
    name <- unescapeNul(sub(paste0(beforeNul, "\001\002.*"), "\\1", name, perl = TRUE,
                            useBytes = TRUE))
    holdsNul <- grepl(paste0(beforeNul, "\001\002"), field, perl = TRUE, useBytes = TRUE)
    field <- unescapeNul(field)
    field[holdsNul] <- NA_character_
  }
  list(name = name, field = field, nameAt = nameAt,
       size = diff(c(nameAt, length(field) + 1L)) - 1L)
}

# The sets of fileTable() matched against `index` (geneIndex()): for every
# line with a field, in file order, the set's `name` and `size`;
# `position`, the members of all sets, set by set and each in field order.
# For diagnoses: `unmatched`, the gene fields that name no gene,
# `described`, whether each is its line's first gene field (the description
# of a .gmt line), and `example`, the first gene field that is no
# description, where there is one.
fileTableSets <- function(table, index) {
  field <- table$field
  nameAt <- table$nameAt
  size <- table$size
  # Fields are matched with the names among them, which are then no member.
  position <- genePositions(index, field, fromFile = TRUE)
  position[nameAt] <- 0L
  # Gene fields that match no gene, with their sets and whether each is its
  # set's first gene field (the description's place).
  missed <- which(is.na(position))
  missedSet <- findInterval(missed, nameAt)
  # Every set has a name, so there is something to drop wherever there is
  # a field.
  position <- position[-c(nameAt, missed)]
  head <- seq_len(min(length(field), 10000L))
  isGene <- rep(TRUE, length(head))
  isGene[nameAt[nameAt <= length(head)]] <- FALSE
  described <- logical(length(head))
  described[nameAt[nameAt < length(head)] + 1L] <- TRUE
  described <- described & isGene
  given <- isGene & !is.na(field[head])
  example <- c(field[head][given & !described], field[head][given], NA_character_)[1L]
  named <- !is.na(field[missed])
  list(name = table$name, position = position, size = size - tabulate(missedSet, length(size)),
       unmatched = field[missed[named]], described = (missed == nameAt[missedSet] + 1L)[named],
       example = example)
}

# No R string holds a NUL byte, so the bytes of a file that has one are read
# with each NUL written as the pair 01 02 and each 01 byte as 01 01: a NUL
# is then a 02 after an odd run of 01s, which beforeNul finds by taking the
# pairs in order. The names and fields read are undone.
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
  separated <- hasSeparator(index$keys)
  if (any(separated)) inGene <- c(inGene, which(separated[position]))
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

# Any form of gene sets, checked and matched against `index` (geneIndex()):
# the sets' `name` and `size` and `position`, their members set by set (see
# fileTableSets(), whose diagnostic fields a list or data frame has too), and
# `fromFile`. A file's `trouble` is what keeps it from matching, if
# anything. A file is read here, once.
genesetMembers <- function(genesets, index, name = "genesetFile") {
  matchGenesets(readGenesets(genesets, name), index)
}

# What keeps the bytes of a gene-set file from matching, or NULL.
fileTrouble <- function(bytes) {
  trouble <- if (length(bytes) == 0L) "it is empty" else unreadableAs(bytes)
  if (is.null(trouble) && length(grepRaw(as.raw(9L), bytes, fixed = TRUE)) == 0L) {
    trouble <- "it holds no TAB, but its fields must be separated by TABs"
  }
  trouble
}

# Gene sets in any form read once, before any matching, for analyses that
# match them against several gene indexes (one per contrast): the flat
# table of genesetTable() or fileTable(), `fromFile`, and for a file its
# `path` and `trouble`. It holds no path to read again, so that it can
# travel to a worker that does not see the caller's files; genesetMembers()
# takes it in place of the gene sets.
readGenesets <- function(genesets, name = "genesetFile") {
  if (inherits(genesets, "KorvanthelmicGenesets")) return(genesets)
  if (!is.list(genesets)) {
    bytes <- readFileBytes(checkGenesetPath(genesets, name))
    source <- fileTable(bytes)
    source$fromFile <- TRUE
    source$trouble <- fileTrouble(bytes)
    source$path <- genesets
  } else {
    source <- genesetTable(genesets, name)
    source$fromFile <- FALSE
  }
  structure(source, class = "KorvanthelmicGenesets")
}

# The sets of readGenesets() matched against `index`, as genesetMembers()
# gives them for the gene sets they were read from.
matchGenesets <- function(source, index) {
  if (!source$fromFile) return(listMembers(unclass(source)[c("name", "gene", "size")], index))
  sets <- fileTableSets(source, index)
  sets$trouble <- source$trouble
  sets$fromFile <- TRUE
  sets$path <- source$path
  sets
}

# The sets of a flat table of a list or data frame (genesetTable()) matched
# against `index`.
listMembers <- function(table, index) {
  position <- genePositions(index, table$gene)
  refuseSeparators(table, index, position)
  members <- tableMembers(table, position, length(index$keys))
  given <- !is.na(table$gene) & nzchar(table$gene)
  list(name = table$name, position = members$position, size = members$size,
       unmatched = unique(table$gene[given & is.na(position)]), described = logical(),
       example = table$gene[given][1L], fromFile = FALSE)
}

# The members of sets `k` of genesetMembers() as a list of positions.
membersOf <- function(sets, k) {
  end <- cumsum(sets$size)
  lapply(k, function(k) sets$position[seq_len(sets$size[k]) + end[k] - sets$size[k]])
}

# Sets `k` of genesetMembers(), in that order: `size` and `position`.
subsetMembers <- function(sets, k) {
  if (identical(k, seq_along(sets$size))) return(sets[c("size", "position")])
  first <- cumsum(sets$size) - sets$size
  list(size = sets$size[k], position = sets$position[sequence(sets$size[k], first[k] + 1L)])
}
