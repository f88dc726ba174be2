# The pages of the report: the HTML of the index, of a set and of the
# overview of several contrasts, their style and the few lines of script
# that render, sort and filter the index's table.

htmlText <- function(x) {
  x <- enc2utf8(drawableText(as.character(x)))
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  gsub("\"", "&quot;", x, fixed = TRUE)
}

reportStyle <- "
body { font-family: system-ui, -apple-system, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;
  margin: 1.5rem auto; max-width: 1150px; padding: 0 1rem; color: #222; line-height: 1.4; }
h1 { font-size: 1.5rem; margin-bottom: .3rem; } h2 { font-size: 1.15rem; margin-top: 1.8rem; }
a { color: #1f5fa8; } .muted { color: #666; font-size: .9rem; }
table.facts { border-collapse: collapse; } table.facts td { padding: .15rem .9rem .15rem 0; }
table.facts td:first-child { color: #555; }
.counts { display: flex; gap: 1rem; flex-wrap: wrap; margin: .8rem 0; }
.count { border: 1px solid #ddd; border-radius: 6px; padding: .5rem .9rem; min-width: 7rem; }
.count b { display: block; font-size: 1.4rem; }
.up b { color: #B2182B; } .down b { color: #2166AC; }
img.plot { max-width: 100%; height: auto; border: 1px solid #eee; }
.controls { display: flex; gap: 1.2rem; align-items: center; flex-wrap: wrap; margin: .6rem 0; }
#filter { font-size: 1rem; padding: .3rem .5rem; width: 22rem; max-width: 100%; }
table.sets { border-collapse: collapse; width: 100%; font-size: .88rem; }
#sets { table-layout: fixed; } #sets th.name { width: 27%; } #sets th:first-child { width: 3.2rem; }
#sets th { white-space: normal; vertical-align: bottom; } #sets th[data-key=RepresentedBy] { width: 17%; }
#sets td.text { word-break: break-word; }
table.sets th, table.sets td { padding: .22rem .45rem; border-bottom: 1px solid #eee; text-align: right; }
table.sets th { position: sticky; top: 0; background: #f4f4f4; cursor: pointer; user-select: none;
  white-space: nowrap; }
table.sets th[aria-sort=ascending]::after { content: ' \\25B2'; }
table.sets th[aria-sort=descending]::after { content: ' \\25BC'; }
table.sets td.name, table.sets th.name { text-align: left; word-break: break-word; }
table.sets td.text, table.sets th.text { text-align: left; }
tr.strong td.name { font-weight: 600; }
.scroll { max-height: 75vh; overflow: auto; border: 1px solid #ddd; }
table.genes { border-collapse: collapse; font-size: .88rem; }
table.genes th, table.genes td { padding: .15rem .7rem; border-bottom: 1px solid #eee; text-align: right; }
table.genes td:first-child, table.genes th:first-child { text-align: left; }
"

page <- function(title, body) {
  c("<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    paste0("<title>", htmlText(title), "</title>"),
    paste0("<style>", reportStyle, "</style>"), "</head>", "<body>", body, "</body>", "</html>")
}

settingsRows <- function(settings, genes) {
  facts <- c(
    "Analysis" = paste(if (settings$twoTailed) "two-tailed (either end of the list)" else
      "one-tailed (top of the list)", if (settings$weight) "weighted by score" else "unweighted",
      sep = ", "),
    "Permutations" = format(settings$nPerm, big.mark = ","),
    "Set sizes" = paste(settings$minGenesetSize, "to", settings$maxGenesetSize, "genes"),
    "q-value cut-off" = if (is.finite(settings$fdrCutoff)) format(settings$fdrCutoff) else
      "none (every tested set)",
    "Genes ranked" = if (!is.null(genes)) format(genes, big.mark = ","),
    "Written" = paste(format(Sys.time(), "%Y-%m-%d %H:%M"), "by Korvanthelmic",
                      as.character(utils::packageVersion("Korvanthelmic")))
  )
  facts <- facts[!vapply(facts, is.null, NA)]
  c("<table class=\"facts\">",
    paste0("<tr><td>", htmlText(names(facts)), "</td><td>", htmlText(unlist(facts)), "</td></tr>"),
    "</table>")
}

countBoxes <- function(counts, twoTailed) {
  box <- function(class, n, label) {
    sprintf("<div class=\"count %s\" id=\"count-%s\"><b>%s</b>%s</div>", class, class,
            format(n, big.mark = ","), label)
  }
  c("<div class=\"counts\">", box("tested", counts[["tested"]], "sets tested"),
    box("up", counts[["up"]], "q &le; 0.25, top of the list"),
    if (twoTailed) box("down", counts[["down"]], "q &le; 0.25, bottom of the list"), "</div>")
}

# The table of every set as JSON for the page's script: one array per set,
# in the result's order.
tableData <- function(collapsed, pages, settings) {
  twoTailed <- settings$twoTailed
  columns <- list(
    list(key = "Rank", label = "#", type = "number"),
    list(key = "GenesetName", label = "Gene set", type = "text", cls = "name"),
    list(key = "Size", label = "Size", type = "number"),
    list(key = "NES", label = "NES", type = "number"),
    list(key = "Nominal.P.value", label = "p", type = "number", zero = pBound(settings)),
    list(key = "FDR.Q.value", label = "q", type = "number"),
    list(key = "padj", label = "padj", type = "number"),
    if (twoTailed) list(key = "Direction", label = "Direction", type = "text", cls = "text"),
    list(key = "LeadingEdgeSize", label = "Leading edge", type = "number"),
    list(key = "RepresentedBy", label = "Represented by", type = "text", cls = "text")
  )
  columns <- columns[!vapply(columns, is.null, NA)]
  n <- nrow(collapsed)
  edge <- vapply(collapsed$LeadingEdge, function(g) if (identical(g, NA_character_)) NA_integer_
                 else length(g), 0L)
  values <- list(seq_len(n), enc2utf8(drawableText(as.character(collapsed$GenesetName))),
                 collapsed$Size, collapsed$NES, collapsed$Nominal.P.value,
                 collapsed$FDR.Q.value, collapsed$padj)
  if (twoTailed) values <- c(values, list(as.character(collapsed$Direction)))
  values <- c(values, list(edge, enc2utf8(drawableText(collapsed$RepresentedBy))))
  # By column, which is far quicker to write than row by row; I() keeps a
  # table of one row as arrays.
  list(columns = columns, values = lapply(values, function(v) I(unname(v))),
       page = I(c(seq_along(pages), rep(0L, n - length(pages)))),
       collapsed = I(collapsed$Collapsed))
}

# Serialised for a <script type="application/json"> block, in which "</"
# must not occur.
scriptJson <- function(x) {
  json <- jsonlite::toJSON(x, auto_unbox = TRUE, na = "null", null = "null", digits = NA)
  gsub("</", "<\\/", json, fixed = TRUE)
}

indexPage <- function(collapsed, pages, settings, counts, genes, dir, title, up) {
  counts <- counts %||% setCounts(collapsed, nrow(collapsed))
  n <- nrow(collapsed)
  img <- function(file, alt, id) {
    if (!file.exists(file.path(dir, file))) return(NULL)
    sprintf("<img class=\"plot\" id=\"%s\" src=\"%s\" alt=\"%s\">", id, file, htmlText(alt))
  }
  groups <- sum(!is.na(collapsed$GroupSize))
  kept <- sum(!is.na(collapsed$GroupSize) & !collapsed$Collapsed)
  pagesText <- if (length(pages) == 0L) "No set has a page of its own." else
    sprintf("The %s first sets in this order (rows 1 to %d, the most significant) have a page of their own with the enrichment plot and the leading-edge genes: their names are links.",
            length(pages), length(pages))
  body <- c(
    if (!is.null(up)) sprintf("<p><a href=\"%s\">&larr; %s</a></p>", up[["href"]],
                              htmlText(up[["label"]])),
    paste0("<h1>", htmlText(title), "</h1>"),
    settingsRows(settings, genes),
    countBoxes(counts, settings$twoTailed),
    if (n != counts[["tested"]]) sprintf("<p class=\"muted\">This table holds %d of them.</p>", n),
    "<h2>The strongest sets</h2>",
    img("table.png", "Table plot of the strongest sets at each end of the list", "table-plot") %||%
      "<p>No set was tested.</p>",
    if (file.exists(file.path(dir, "overlap.png"))) c(
      "<h2>Leading edges shared among the strongest sets (q &le; 0.25)</h2>",
      img("overlap.png", "Overlaps of the leading edges of the strongest sets", "overlap-plot")),
    "<h2>Every tested set</h2>",
    sprintf("<p>Rows in the order of the analysis (q, then p, then |NES|); click a column's header to sort by it, again to reverse. %s Sets with q &le; 0.25 are in bold. The table is also in <a href=\"enrichment.tsv\">enrichment.tsv</a> (tab-separated, leading edges joined by ;).</p>", pagesText),
    sprintf("<p class=\"muted\">Collapsed view: of the %d sets with q &le; 0.25, %d stand for the others, whose leading edges overlap a stronger set's by at least half (overlap coefficient, see collapseGenesets()); &ldquo;Represented by&rdquo; names that set.</p>", groups, kept),
    "<div class=\"controls\">",
    "<label>Filter by name <input id=\"filter\" type=\"search\" placeholder=\"part of a set's name\" autocomplete=\"off\"></label>",
    "<label><input id=\"collapsed\" type=\"checkbox\"> collapsed view: hide the sets that a stronger set stands for</label>",
    "<span id=\"shown\" class=\"muted\"></span> <button id=\"more\" type=\"button\" hidden>show them all</button>",
    "</div>",
    "<div class=\"scroll\"><table class=\"sets\" id=\"sets\"><thead><tr></tr></thead><tbody></tbody></table></div>",
    "<noscript><p>The table needs JavaScript; enrichment.tsv holds it too.</p></noscript>",
    paste0("<script type=\"application/json\" id=\"sets-data\">",
           scriptJson(tableData(collapsed, pages, settings)), "</script>"),
    paste0("<script>", tableScript, "</script>")
  )
  page(title, body)
}

# Renders the table from the page's JSON once, then sorts by moving the
# existing rows and filters by hiding them, so that 15,000 sets stay quick.
tableScript <- "
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('sets-data').textContent);
  var cols = data.columns, values = data.values, n = data.page.length;
  var cell = function (i, j) { return values[j][i]; };
  var table = document.getElementById('sets'), body = table.tBodies[0];
  var esc = function (s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/\"/g, '&quot;');
  };
  var show = function (v, col) {
    if (v === null) return col.type === 'number' ? 'NA' : '';
    if (col.type !== 'number') return esc(v);
    if (v === 0 && col.zero) return esc(col.zero);
    if (col.key === 'Rank' || col.key === 'Size' || col.key === 'LeadingEdgeSize') return String(v);
    return Number(v.toPrecision(3)).toString();
  };
  var qAt = cols.findIndex(function (c) { return c.key === 'FDR.Q.value'; });
  var head = table.tHead.rows[0], html = [];
  cols.forEach(function (c, j) {
    var th = document.createElement('th');
    th.textContent = c.label;
    th.dataset.key = c.key;
    if (c.cls) th.className = c.cls;
    th.addEventListener('click', function () { sortBy(j, th); });
    head.appendChild(th);
  });
  for (var i = 0; i < n; i++) {
    var cells = cols.map(function (c, j) {
      var text = show(cell(i, j), c);
      if (c.key === 'GenesetName' && data.page[i] > 0) {
        text = '<a href=\"sets/set-' + data.page[i] + '.html\">' + text + '</a>';
      }
      return '<td' + (c.cls ? ' class=\"' + c.cls + '\"' : '') + '>' + text + '</td>';
    });
    var q = cell(i, qAt), strong = q !== null && q <= 0.25;
    html.push('<tr' + (strong ? ' class=\"strong\"' : '') + '>' + cells.join('') + '</tr>');
  }
  body.innerHTML = html.join('');
  var trs = Array.prototype.slice.call(body.rows);
  trs.forEach(function (tr, i) { tr.dataset.row = i; });
  var names = values[1].map(function (x) { return String(x).toLowerCase(); });
  var sorted = null, descending = false;
  function sortBy(j, th) {
    descending = sorted === j ? !descending : cols[j].type === 'number' && cols[j].key !== 'Rank' &&
      cols[j].key !== 'Nominal.P.value' && cols[j].key !== 'FDR.Q.value' && cols[j].key !== 'padj';
    sorted = j;
    var sign = descending ? -1 : 1;
    var order = trs.map(function (tr, i) { return i; });
    order.sort(function (a, b) {
      var x = values[j][a], y = values[j][b];
      if (x === null || y === null) return x === y ? a - b : (x === null ? 1 : -1);
      if (x < y) return -sign;
      if (x > y) return sign;
      return a - b;
    });
    var fragment = document.createDocumentFragment();
    order.forEach(function (i) { fragment.appendChild(trs[i]); });
    body.appendChild(fragment);
    apply();
    Array.prototype.forEach.call(head.cells, function (cell) { cell.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
  }
  var filter = document.getElementById('filter'), collapsedBox = document.getElementById('collapsed');
  var shown = document.getElementById('shown'), more = document.getElementById('more');
  // At most `limit` rows are laid out at once: a browser lays out a table of
  // 15,000 visible rows slowly, and hidden rows cost nothing.
  var limit = 1000;
  function apply() {
    var text = filter.value.trim().toLowerCase(), only = collapsedBox.checked, count = 0;
    Array.prototype.forEach.call(body.rows, function (tr) {
      var i = +tr.dataset.row;
      var match = (!text || names[i].indexOf(text) >= 0) && !(only && data.collapsed[i]);
      if (match) count++;
      tr.hidden = !match || count > limit;
    });
    var fmt = function (k) { return k.toLocaleString('en'); };
    shown.textContent = (count > limit ? 'showing the first ' + fmt(limit) + ' of ' + fmt(count) +
      ' matching sets; ' : 'showing ' + fmt(count) + ' of ') + fmt(n) + ' sets' +
      (count > limit ? ' in all' : '');
    more.hidden = count <= limit;
  }
  more.addEventListener('click', function () { limit = Infinity; apply(); });
  filter.addEventListener('input', apply);
  collapsedBox.addEventListener('change', apply);
  apply();
})();
"

setPage <- function(row, i, walk, geneScore, settings, title) {
  name <- as.character(row$GenesetName)
  zero <- pBound(settings)
  number <- function(x, digits = 4) if (is.na(x)) "NA" else format(signif(x, digits))
  pText <- if (!is.na(row$Nominal.P.value) && row$Nominal.P.value == 0 && !is.null(zero)) zero else
    number(row$Nominal.P.value)
  facts <- c("NES" = number(row$NES), "ES" = number(row$ES),
             "Nominal p-value" = pText, "FDR q-value" = number(row$FDR.Q.value),
             "Adjusted p-value (BH)" = number(row$padj), "Size (genes in the list)" = row$Size,
             "Direction" = if (settings$twoTailed) as.character(row$Direction),
             "Leading-edge genes" = length(walk$leadingEdge),
             "Peak of the running sum at rank" = if (!is.na(walk$peak))
               format(walk$peak, big.mark = ","),
             "Row in the table" = i,
             "Represented by (collapsed view)" = if (isTRUE(row$Collapsed)) as.character(row$RepresentedBy))
  facts <- unlist(facts[!vapply(facts, is.null, NA)])
  # A gene listed twice in the set is one leading-edge gene.
  edge <- which(walk$leading & !duplicated(walk$position))
  genes <- walk$field[edge]
  ranks <- walk$rank[edge]
  scores <- geneScore[walk$position[edge]]
  body <- c(
    "<p><a href=\"../index.html\">&larr; All sets</a></p>",
    paste0("<h1>", htmlText(name), "</h1>"),
    paste0("<p class=\"muted\">", htmlText(title), "</p>"),
    "<table class=\"facts\" id=\"facts\">",
    paste0("<tr><td>", htmlText(names(facts)), "</td><td>", htmlText(facts), "</td></tr>"),
    "</table>",
    sprintf("<p><img class=\"plot\" id=\"enrichment-plot\" src=\"set-%d.png\" alt=\"Enrichment plot of %s\"></p>",
            i, htmlText(name)),
    sprintf("<h2>Leading-edge genes (%d)</h2>", length(genes)),
    "<p class=\"muted\">The set's genes before the extreme of its running sum, in rank order; genes with tied scores share a rank.</p>",
    "<table class=\"genes\" id=\"leading-edge\"><thead><tr><th>Gene</th><th>Rank</th><th>Score</th></tr></thead><tbody>",
    if (length(genes)) paste0("<tr><td>", htmlText(genes), "</td><td>", ranks, "</td><td>",
                              as.character(signif(scores, 4)), "</td></tr>"),
    "</tbody></table>",
    if (any(c(row$Nominal.P.value, row$FDR.Q.value) == 0, na.rm = TRUE))
      paste0("<p class=\"muted\">", htmlText(c(
        if (isTRUE(row$Nominal.P.value == 0)) zeroNote("p", settings),
        if (isTRUE(row$FDR.Q.value == 0)) zeroNote("q", settings))), "</p>")
  )
  page(paste(name, "-", title), body)
}

# The NES and q of the 20 sets with the smallest q in any contrast, one row
# per set and a column per contrast.
acrossContrasts <- function(result, top = 20L) {
  contrast <- factor(as.character(result$Contrast), levels = unique(as.character(result$Contrast)))
  q <- result$FDR.Q.value
  best <- tapply(q, as.character(result$GenesetName), min, na.rm = TRUE)
  names <- utils::head(names(sort(best[is.finite(best)], method = "radix")), top)
  cells <- vapply(levels(contrast), function(k) {
    rows <- match(names, result$GenesetName[contrast == k])
    nes <- result$NES[contrast == k][rows]
    qk <- q[contrast == k][rows]
    ifelse(is.na(rows), "<td class=\"muted\">not tested</td>",
           sprintf("<td%s>%s <span class=\"muted\">q %s</span></td>",
                   ifelse(!is.na(qk) & qk <= 0.25, " style=\"font-weight:600\"", ""),
                   formatC(nes, digits = 2, format = "f"), significanceLabel(qk)))
  }, character(length(names)))
  if (length(names) == 0L) return(NULL)
  cells <- matrix(cells, nrow = length(names))
  c("<table class=\"sets\" id=\"across\"><thead><tr><th class=\"name\">Gene set</th>",
    paste0("<th>NES in ", htmlText(levels(contrast)), "</th>"), "</tr></thead><tbody>",
    paste0("<tr><td class=\"name\">", htmlText(names), "</td>",
           apply(cells, 1L, paste, collapse = ""), "</tr>"),
    "</tbody></table>")
}

overviewPage <- function(overview, settings, dots, across, title) {
  body <- c(
    paste0("<h1>", htmlText(title), "</h1>"),
    sprintf("<p>%d contrasts, each with its own report.</p>", nrow(overview)),
    if (!is.null(settings)) settingsRows(settings, NULL),
    "<h2>Contrasts</h2>",
    "<table class=\"sets\" id=\"contrasts\"><thead><tr><th class=\"name\">Contrast</th><th>Sets tested</th><th>q &le; 0.25 up</th><th>q &le; 0.25 down</th></tr></thead><tbody>",
    sprintf("<tr><td class=\"name\"><a href=\"%s\">%s</a></td><td>%d</td><td>%d</td><td>%d</td></tr>",
            overview$href, htmlText(overview$contrast), overview$tested, overview$up, overview$down),
    "</tbody></table>",
    if (!is.null(dots) || !is.null(across)) "<h2>The strongest sets across contrasts</h2>",
    if (!is.null(dots)) sprintf("<img class=\"plot\" id=\"dot-plot\" src=\"%s\" alt=\"Dot plot of the contrasts\">", dots),
    if (!is.null(across)) c("<p class=\"muted\">The 20 sets with the smallest q-value in any contrast; bold where q &le; 0.25.</p>", across),
    "<p class=\"muted\">All contrasts in one table: <a href=\"enrichment.tsv\">enrichment.tsv</a>.</p>"
  )
  page(title, body)
}
