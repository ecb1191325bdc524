// The document viewer: shows the published document and keeps every copy of this page on the
// same page by reporting its position to the server and following what /info says.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var control = params.get("control") === "1";
  var doc = document.getElementById("doc");
  var noteBox = document.getElementById("note");
  var shown = null;       // name|kind of the document on screen
  var pages = [];         // page boxes of a PDF
  var ratios = [];
  var lastScroll = -1;    // the shared scroll position last applied or reported
  var scrolling = false;  // a scroll made by this page, not to be followed back
  var hits = [], hitIndex = -1, hitQuery = "";
  // A Word or Excel rendition: laid out once at a fixed size and scaled to the view, so every
  // copy of this page (whatever its size) shows the same lines on the same page.
  var sheet = null;       // { frame, box, width, height, excel, tops, heights, ready }
  var reportedPages = -1;
  // The program's copy goes on air: the audience sees the page, not the viewer's scroll bar.
  if (!control) document.body.classList.add("audience");

  function post(path) {
    return fetch(path, { method: "POST" }).catch(function () {});
  }

  function showPdf(info) {
    doc.className = "";
    doc.innerHTML = "";
    pages = [];
    ratios = info.ratios || [];
    for (var i = 0; i < ratios.length; i++) {
      var box = document.createElement("div");
      box.className = "page";
      box.dataset.page = String(i);
      var img = document.createElement("img");
      img.loading = "lazy";
      img.alt = "";
      img.src = "pdf/page/" + i + "?w=" + Math.min(3200, Math.max(400, Math.round(doc.clientWidth * devicePixelRatio)));
      box.appendChild(img);
      doc.appendChild(box);
      pages.push(box);
    }
    layoutPdf();
  }

  function layoutPdf() {
    var width = doc.clientWidth, height = doc.clientHeight;
    pages.forEach(function (box, i) {
      var r = ratios[i] > 0 ? ratios[i] : 0.7071;
      var w = Math.min(width, height * r);
      box.style.width = w + "px";
      box.style.height = (w / r) + "px";
    });
  }

  // The pages on screen as their tops and heights in the scrolled box, and that box.
  function geometry() {
    if (sheet) {
      var scroller = sheet.ready && sheet.frame.contentDocument ? sheet.frame.contentDocument.scrollingElement : null;
      if (!scroller) return null;
      return { scroller: scroller, tops: sheet.tops, heights: sheet.heights };
    }
    if (!pages.length) return null;
    return {
      scroller: doc,
      tops: pages.map(function (box) { return box.offsetTop; }),
      heights: pages.map(function (box) { return box.offsetHeight + 8; })
    };
  }

  function scrollPosition() {
    var g = geometry();
    if (!g) return 0;
    var y = g.scroller.scrollTop;
    for (var i = 0; i < g.tops.length; i++) {
      var top = g.tops[i], h = g.heights[i];
      if (y < top + h) return i + Math.max(0, Math.min(1, (y - top) / h));
    }
    return g.tops.length;
  }

  function applyScroll(scroll) {
    var g = geometry();
    if (!g) return;
    var i = Math.floor(scroll), f = scroll - i;
    if (i >= g.tops.length) { i = g.tops.length - 1; f = 1; }
    scrolling = true;
    g.scroller.scrollTop = g.tops[i] + f * g.heights[i];
    setTimeout(function () { scrolling = false; }, 50);
  }

  // A Word document steps by its pages (cut at its page breaks), a workbook by its screens.
  function showSheet(src, excel) {
    doc.className = "frame";
    doc.innerHTML = "";
    pages = [];
    var box = document.createElement("div");
    box.className = "sheet";
    var frame = document.createElement("iframe");
    sheet = { frame: frame, box: box, excel: excel, width: 960, height: excel ? 540 : 720,
              tops: [], heights: [], ready: false };
    var own = sheet;
    frame.style.width = sheet.width + "px";
    frame.style.height = sheet.height + "px";
    frame.addEventListener("load", function () {
      if (sheet !== own) return;
      preparePages(own);
      own.ready = true;
      measurePages(own);
      if (own.frame.contentWindow) own.frame.contentWindow.addEventListener("scroll", reportScroll);
      lastScroll = -1;
    });
    frame.src = src;
    box.appendChild(frame);
    doc.appendChild(box);
    fitSheet();
  }

  function fitSheet() {
    if (!sheet) return;
    var width = doc.clientWidth, height = doc.clientHeight;
    var scale = Math.min(width / sheet.width, height / sheet.height);
    if (!(scale > 0)) scale = 1;
    sheet.box.style.width = (sheet.width * scale) + "px";
    sheet.box.style.height = (sheet.height * scale) + "px";
    sheet.frame.style.transform = "scale(" + scale + ")";
  }

  function preparePages(own) {
    var d = own.frame.contentDocument;
    if (!d || !d.body) return;
    // A sheet or table wider than the page is shown whole: the page grows in its own shape.
    var wide = d.documentElement.scrollWidth;
    if (wide > own.width) {
      own.height = Math.ceil(own.height * wide / own.width);
      own.width = wide;
      own.frame.style.width = own.width + "px";
      own.frame.style.height = own.height + "px";
      fitSheet();
    }
    var style = d.createElement("style");
    // No scroll bar of its own: the rendition scrolls by the wheel and by the studio's steps.
    style.textContent = "html{scrollbar-width:none;overflow-x:hidden}html::-webkit-scrollbar{display:none}" +
      (own.excel ? "" :
        "html,html body{background:#3a3a3a !important}html body{padding:0 !important}" +
        ".kv-page{background:#fff;box-sizing:border-box;padding:28px 36px;min-height:" + own.height + "px;overflow:hidden}" +
        ".kv-page+.kv-page{margin-top:12px}");
    (d.head || d.documentElement).appendChild(style);
    if (own.excel) return;
    // Each page break starts a page of its own; what breaks inside a block stays in its page.
    var body = d.body, page = null, pendingBreak = false;
    Array.prototype.slice.call(body.childNodes).forEach(function (node) {
      var css = node.nodeType === 1 ? d.defaultView.getComputedStyle(node) : null;
      var starts = !page || (css && (pendingBreak || css.breakBefore === "page" || css.breakBefore === "always"));
      if (starts) {
        page = d.createElement("div");
        page.className = "kv-page";
        body.appendChild(page);
        pendingBreak = false;
      }
      if (css) pendingBreak = css.breakAfter === "page" || css.breakAfter === "always";
      page.appendChild(node);
    });
  }

  function measurePages(own) {
    var d = own.frame.contentDocument;
    if (!d || !d.body) return;
    var tops = [], heights = [];
    if (own.excel) {
      var whole = Math.max(d.scrollingElement.scrollHeight, 1);
      var count = Math.max(1, Math.ceil((whole - 1) / own.height));
      for (var i = 0; i < count; i++) { tops.push(i * own.height); heights.push(own.height); }
      // The last screen can be scrolled to its top.
      d.body.style.minHeight = (count * own.height) + "px";
      d.body.style.boxSizing = "border-box";
    } else {
      Array.prototype.forEach.call(d.querySelectorAll(".kv-page"), function (box, k, all) {
        tops.push(box.offsetTop);
        heights.push(k + 1 < all.length ? all[k + 1].offsetTop - box.offsetTop : Math.max(box.offsetHeight, own.height));
      });
      if (!tops.length) { tops.push(0); heights.push(own.height); }
    }
    own.tops = tops;
    own.heights = heights;
  }

  function show(info) {
    shown = info.name + "|" + info.kind;
    lastScroll = -1;
    hits = []; hitIndex = -1; hitQuery = "";
    sheet = null;
    reportedPages = -1;
    if (info.kind === "pdf") showPdf(info);
    else if (info.kind === "html") showSheet("deck", false);
    else if (info.kind === "docx" || info.kind === "xlsx") showSheet("deck.html", info.kind === "xlsx");
    else { doc.className = ""; doc.innerHTML = ""; }
  }

  function drawHits() {
    Array.prototype.forEach.call(document.querySelectorAll(".hit"), function (n) { n.remove(); });
    hits.forEach(function (hit, k) {
      var box = pages[hit.p];
      if (!box) return;
      hit.r.forEach(function (r) {
        var d = document.createElement("div");
        d.className = "hit" + (k === hitIndex ? " current" : "");
        d.style.left = (r[0] * 100) + "%";
        d.style.top = (r[1] * 100) + "%";
        d.style.width = (r[2] * 100) + "%";
        d.style.height = (r[3] * 100) + "%";
        box.appendChild(d);
      });
    });
  }

  // Find, driven by the studio's find bar: answers [index, count] and reports it to the server.
  window.__korvessaFind = function (query, step) {
    query = (query || "").trim();
    if (query !== hitQuery) {
      hitQuery = query;
      hits = []; hitIndex = -1;
      if (!query || !pages.length) {
        drawHits();
        post("find?q=" + encodeURIComponent(query) + "&i=-1&c=0");
        return Promise.resolve([-1, 0]);
      }
      return fetch("pdf/find?q=" + encodeURIComponent(query)).then(function (r) { return r.json(); }).then(function (list) {
        hits = list || [];
        hitIndex = hits.length ? 0 : -1;
        return finish();
      });
    }
    if (hits.length) hitIndex = (hitIndex + (step || 0) + hits.length) % hits.length;
    return Promise.resolve(finish());
  };

  // The studio's find calls: each answers a JSON text with "count" and "index" as known now;
  // the full answer reaches the studio through the server once the page has its hits.
  function answer() { return JSON.stringify({ count: hits.length, index: hitIndex }); }
  window.kvFind = function (q) { window.__korvessaFind(q, 0); return answer(); };
  window.kvFindStep = function (d) { window.__korvessaFind(hitQuery, d < 0 ? -1 : 1); return answer(); };
  window.kvFindClear = function () { window.__korvessaFind("", 0); return answer(); };
  window.kvToggleSidebar = function () { return answer(); };

  function finish() {
    drawHits();
    if (hitIndex >= 0) applyScroll(hits[hitIndex].p);
    post("find?q=" + encodeURIComponent(hitQuery) + "&i=" + hitIndex + "&c=" + hits.length);
    return [hitIndex, hits.length];
  }

  // Reports this page's position; also run from the poll, since a page that is not painted
  // (hidden or covered) gets no scroll events.
  function reportScroll() {
    if (scrolling || !geometry()) return;
    var s = scrollPosition();
    if (Math.abs(s - lastScroll) < 0.01) return;
    lastScroll = s;
    post("scroll?y=" + s.toFixed(4) + "&s=" + Math.floor(s));
  }
  doc.addEventListener("scroll", reportScroll);
  window.addEventListener("resize", function () { layoutPdf(); fitSheet(); if (lastScroll >= 0) applyScroll(lastScroll); });

  function poll() {
    if (lastScroll >= 0) reportScroll();
    fetch("info").then(function (r) { return r.json(); }).then(function (info) {
      if (info.name + "|" + info.kind !== shown) show(info);
      if (sheet && sheet.ready) {
        // Late pictures and fonts change the lengths; the count goes to the server, which
        // keeps the studio's steps inside the document.
        measurePages(sheet);
        if (sheet.tops.length !== reportedPages || info.pages !== sheet.tops.length) {
          reportedPages = sheet.tops.length;
          post("pages?n=" + reportedPages);
        }
      }
      if (geometry() && Math.abs(info.scroll - lastScroll) > 0.01) {
        lastScroll = info.scroll;
        applyScroll(info.scroll);
      }
      if (control && info.note) { noteBox.hidden = false; noteBox.textContent = info.note; }
      else noteBox.hidden = true;
    }).catch(function () {}).then(function () { setTimeout(poll, 400); });
  }
  poll();
})();
