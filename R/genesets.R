# Gene sets come either as the path of a tab-delimited file or as a named
# list of character vectors. These helpers check both forms, read a file into
# the list form and write the list form to a file that the analysis reads.

# The path of an existing gene-set file, with a leading ~ expanded.
checkGenesetPath <- function(path, name) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    refuse("`", name, "` must be the path of a gene-set file or a named list of ",
         "character vectors of gene names.")
  }
  expanded <- path.expand(path)
  if (!file.exists(expanded)) {
    refuse("cannot find the gene-set file '", path, "'; check the path ",
         "(the working directory is '", getwd(), "').")
  }
  if (dir.exists(expanded)) {
    refuse("'", path, "' is a directory, not a gene-set file.")
  }
  expanded
}

# The list form checked, with missing and empty gene names dropped (no line
# of a gene-set file can hold them).
checkGenesetList <- function(sets, name) {
  setNames <- names(sets)
  if (length(sets) == 0L) {
    refuse("`", name, "` holds no gene set.")
  }
  if (is.null(setNames) || anyNA(setNames) || !all(nzchar(setNames))) {
    refuse("every gene set in the list `", name, "` must have a name: ",
         "list(SET_A = c(\"gene1\", \"gene2\"), ...).")
  }
  notCharacter <- !vapply(sets, is.character, NA)
  if (any(notCharacter)) {
    refuse("every gene set in the list `", name, "` must be a character vector ",
         "of gene names; not so: ", quotedList(setNames[notCharacter]), ".")
  }
  sets <- lapply(sets, function(genes) genes[!is.na(genes) & nzchar(genes)])
  separators <- grepl("[\t\r\n]", setNames, useBytes = TRUE) |
    vapply(sets, function(genes) any(grepl("[\t\r\n]", genes, useBytes = TRUE)), NA)
  if (any(separators)) {
    refuse("names of gene sets and genes must not contain TABs or line breaks; ",
         "they do in ", quotedList(setNames[separators]), ".")
  }
  sets
}

quotedList <- function(x, most = 5L) {
  shown <- paste0("'", utils::head(x, most), "'", collapse = ", ")
  if (length(x) > most) shown <- paste0(shown, ", ...")
  shown
}

# One line per set: its name, then its genes, separated by TABs. No
# description field, since the analysis would look it up as a gene.
writeGenesetFile <- function(sets) {
  path <- tempfile("genesets", fileext = ".gmt")
  lines <- vapply(seq_along(sets), function(i) {
    paste(c(names(sets)[i], sets[[i]]), collapse = "\t")
  }, "")
  connection <- file(path, open = "wb")
  on.exit(close(connection))
  writeLines(lines, connection, sep = "\n", useBytes = TRUE)
  path
}

# A gene-set file read into the list form, split as the analysis splits it:
# lines end at LF (a CR before it is dropped), fields are runs of characters
# other than TAB, the first field names the set and every further field is
# a gene (the description of a .gmt line included).
readGenesetFile <- function(path) {
  text <- rawToChar(readBin(path, "raw", file.size(path)))
  lines <- sub("\r$", "", strsplit(text, "\n", fixed = TRUE)[[1L]])
  fields <- lapply(strsplit(lines, "\t", fixed = TRUE), function(f) f[nzchar(f)])
  fields <- fields[lengths(fields) > 0L]
  sets <- lapply(fields, `[`, -1L)
  names(sets) <- vapply(fields, `[`, "", 1L)
  sets
}

# Either form of `genesets` as a checked list.
genesetList <- function(genesets, name = "genesetFile") {
  if (is.list(genesets)) {
    checkGenesetList(genesets, name)
  } else {
    readGenesetFile(checkGenesetPath(genesets, name))
  }
}
