# Files read safely: a path checked for what it is before it is opened (R
# shows FIFOs, sockets and devices as empty files, and a FIFO blocks its
# reader), its bytes read once, and what makes them unreadable as text.

# The path, with a leading ~ expanded, of a regular file (or a link to one)
# that this process may read. R reports a size of 0 for FIFOs, sockets and
# devices as for empty files, and opening a FIFO blocks until a writer
# comes, so a path of size 0 is asked what it is before it is opened.
checkRegularFile <- function(path, what) {
  expanded <- path.expand(path)
  info <- file.info(expanded, extra_cols = FALSE)
  cannot <- function(...) refuse("cannot read the ", what, " '", path, "': ", ...)
  if (is.na(info$size)) {
    parent <- dirname(expanded)
    if (dir.exists(parent) && file.access(parent, 1L) != 0L) {
      cannot("permission denied: this process may not enter the folder '", parent, "'.")
    }
    refuse("cannot find the ", what, " '", path, "'; check the path ",
           "(the working directory is '", getwd(), "').")
  }
  # R reports a socket as a directory.
  if (isTRUE(info$isdir) || info$size == 0) {
    kind <- specialKind(expanded)
    if (!is.null(kind)) cannot("it is ", kind, ", not a regular file.")
  }
  if (isTRUE(info$isdir)) cannot("it is a directory, not a regular file.")
  if (file.access(expanded, 4L) != 0L) {
    cannot("permission denied: this process may not read it (see its owner and mode with ",
           "file.info()).")
  }
  expanded
}

# What kind of special file `path` is (a FIFO, socket or device), or NULL
# for a regular file. R has no such test of its own; the shell's test
# command asks stat() without opening the path.
specialKind <- function(path) {
  if (.Platform$OS.type != "unix") return(NULL)
  kinds <- c(p = "a FIFO", S = "a socket", c = "a character device", b = "a block device")
  script <- "for k in p S c b; do if [ -$k \"$1\" ]; then echo $k; exit; fi; done"
  found <- suppressWarnings(system2("sh", c("-c", shQuote(script), "sh", shQuote(path)),
                                    stdout = TRUE, stderr = FALSE))
  if (length(found) && found[1L] %in% names(kinds)) kinds[[found[1L]]] else NULL
}

# The bytes of a checked regular file. A file of some size is read up to
# that size, so that one that grows meanwhile cannot hold the reader; one of
# size 0, such as the files of /proc, is read to its end.
readFileBytes <- function(path) {
  size <- file.size(path)
  if (size > 0) return(readBin(path, "raw", size))
  connection <- file(path, "rb")
  on.exit(close(connection))
  chunks <- list()
  repeat {
    chunk <- readBin(connection, "raw", 65536L)
    if (length(chunk) == 0L) break
    chunks[[length(chunks) + 1L]] <- chunk
  }
  unlist(chunks, use.names = FALSE) %||% raw()
}

# What makes these bytes unreadable as gene sets or ranked genes, or NULL:
# a compressed file, UTF-16 text or NUL bytes alone, in which no name can
# match.
unreadableAs <- function(bytes) {
  head <- bytes[seq_len(min(length(bytes), 1024L))]
  if (length(head) >= 2L && head[1L] == as.raw(0x1f) && head[2L] == as.raw(0x8b)) {
    return("it is gzip-compressed; decompress it first (e.g. R.utils::gunzip(), or gunzip)")
  }
  zero <- head == as.raw(0L)
  if (length(head) > 0L && all(zero)) return("it holds NUL bytes only, no text")
  bom <- length(head) >= 2L && ((head[1L] == as.raw(0xff) && head[2L] == as.raw(0xfe)) ||
                                  (head[1L] == as.raw(0xfe) && head[2L] == as.raw(0xff)))
  # Latin text in UTF-16 has a NUL in every other byte, and text between.
  even <- mean(zero[c(FALSE, TRUE)])
  odd <- mean(zero[c(TRUE, FALSE)])
  alternating <- length(head) >= 8L && max(even, odd) > 0.4 && min(even, odd) < 0.1
  if (bom || alternating) {
    return(paste0("it is UTF-16 text; save it as UTF-8, e.g. ",
                  "writeLines(readLines(file(path, encoding = \"UTF-16\")), \"converted.txt\")"))
  }
  NULL
}
