# A headless Chromium driven through ChromeDriver's WebDriver protocol
# (plain HTTP and JSON on the loopback address), so that the tests click,
# type and read pages as a person would. Debian's chromium and
# chromium-driver provide both programs; KORVANTHELMIC_CHROMIUM and
# KORVANTHELMIC_CHROMEDRIVER (or the options Korvanthelmic.chromium and
# Korvanthelmic.chromedriver) point at others.

findProgram <- function(variable, option, names) {
  given <- Sys.getenv(variable, getOption(option, ""))
  if (nzchar(given)) return(if (file.exists(given)) given else "")
  found <- Sys.which(names)
  found <- found[nzchar(found)]
  if (length(found)) unname(found[[1L]]) else ""
}

chromiumPath <- function() {
  findProgram("KORVANTHELMIC_CHROMIUM", "Korvanthelmic.chromium",
              c("chromium", "chromium-browser", "google-chrome", "google-chrome-stable"))
}

chromedriverPath <- function() {
  findProgram("KORVANTHELMIC_CHROMEDRIVER", "Korvanthelmic.chromedriver", "chromedriver")
}

# Why the browser tests cannot run here, or NULL when they can.
browserMissing <- function() {
  if (!nzchar(chromiumPath())) {
    return("Chromium is not installed (Debian: apt-get install chromium; or set KORVANTHELMIC_CHROMIUM)")
  }
  if (!nzchar(chromedriverPath())) {
    return("ChromeDriver is not installed (Debian: apt-get install chromium-driver; or set KORVANTHELMIC_CHROMEDRIVER)")
  }
  for (pkg in c("curl", "processx", "jsonlite")) {
    if (!requireNamespace(pkg, quietly = TRUE)) return(paste("the R package", pkg, "is not installed"))
  }
  NULL
}

skipWithoutBrowser <- function() {
  why <- browserMissing()
  testthat::skip_if(!is.null(why), paste("no browser test:", why))
}

browserStarts <- new.env()
browserStarts$count <- 0L

# Starts ChromeDriver and a headless Chromium session; returns functions to
# drive it. `close()` ends both.
startBrowser <- function(width = 1280, height = 1600) {
  # A port of this process's own, and of this start: drawn from the tests'
  # seeded generator, two suites run side by side would pick the same one
  # and share a driver.
  browserStarts$count <- browserStarts$count + 1L
  port <- 20000L + (Sys.getpid() * 8L + browserStarts$count) %% 25000L
  driver <- processx::process$new(chromedriverPath(), c(paste0("--port=", port)),
                                  stdout = NULL, stderr = NULL, cleanup = TRUE)
  base <- sprintf("http://127.0.0.1:%d", port)
  call <- function(method, path, body = NULL) {
    handle <- curl::new_handle(customrequest = method)
    if (!is.null(body)) {
      curl::handle_setopt(handle, postfields = as.character(
        jsonlite::toJSON(body, auto_unbox = TRUE, null = "null")))
      curl::handle_setheaders(handle, "Content-Type" = "application/json")
    }
    response <- curl::curl_fetch_memory(paste0(base, path), handle)
    value <- jsonlite::fromJSON(rawToChar(response$content), simplifyVector = FALSE)$value
    if (response$status_code >= 400) {
      stop("WebDriver ", method, " ", path, ": ", value$error, ": ", value$message, call. = FALSE)
    }
    value
  }
  ready <- FALSE
  for (i in 1:100) {
    ready <- tryCatch(isTRUE(call("GET", "/status")$ready), error = function(e) FALSE)
    if (ready || !driver$is_alive()) break
    Sys.sleep(0.1)
  }
  if (!ready) {
    driver$kill()
    stop("ChromeDriver did not start", call. = FALSE)
  }
  profile <- tempfile("chromium-profile-")
  dir.create(profile)
  args <- c("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", paste0("--user-data-dir=", profile),
            sprintf("--window-size=%d,%d", width, height))
  if (Sys.info()[["effective_user"]] == "root") args <- c(args, "--no-sandbox")
  session <- tryCatch(call("POST", "/session", list(capabilities = list(alwaysMatch = list(
    browserName = "chrome",
    "goog:chromeOptions" = list(binary = chromiumPath(), args = as.list(args)),
    "goog:loggingPrefs" = list(browser = "ALL"))))), error = function(e) {
      driver$kill()
      stop(e)
    })
  id <- session$sessionId
  at <- function(path) paste0("/session/", id, path)
  # An element reference is an object of one field, named by the protocol.
  find <- function(css) {
    call("POST", at("/element"), list(using = "css selector", value = css))[["element-6066-11e4-a52e-4f735466cecf"]]
  }
  emptyObject <- stats::setNames(list(), character())
  list(
    open = function(url) invisible(call("POST", at("/url"), list(url = url))),
    url = function() call("GET", at("/url")),
    run = function(script) call("POST", at("/execute/sync"), list(script = script, args = list())),
    click = function(css) invisible(call("POST", at(paste0("/element/", find(css), "/click")), emptyObject)),
    type = function(css, text) {
      invisible(call("POST", at(paste0("/element/", find(css), "/value")), list(text = text)))
    },
    # The console's messages since the last call: level and text of each.
    console = function() {
      entries <- call("POST", at("/se/log"), list(type = "browser"))
      data.frame(level = vapply(entries, `[[`, "", "level"),
                 message = vapply(entries, `[[`, "", "message"))
    },
    screenshot = function(file) {
      writeBin(jsonlite::base64_dec(call("GET", at("/screenshot"))), file)
      invisible(file)
    },
    close = function() {
      try(call("DELETE", at("")), silent = TRUE)
      driver$kill()
      unlink(profile, recursive = TRUE)
    }
  )
}

# Waits until `script` (JavaScript returning a boolean) holds, up to
# `seconds`; returns whether it did.
waitFor <- function(browser, script, seconds = 10) {
  end <- Sys.time() + seconds
  repeat {
    if (isTRUE(tryCatch(browser$run(script), error = function(e) FALSE))) return(TRUE)
    if (Sys.time() > end) return(FALSE)
    Sys.sleep(0.05)
  }
}

fileUrl <- function(path) paste0("file://", normalizePath(path))
