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

  function pageTop(i) { return pages[i] ? pages[i].offsetTop : 0; }

  function scrollPosition() {
    var y = doc.scrollTop;
    for (var i = 0; i < pages.length; i++) {
      var top = pageTop(i), h = pages[i].offsetHeight + 8;
      if (y < top + h) return i + Math.max(0, Math.min(1, (y - top) / h));
    }
    return pages.length;
  }

  function applyScroll(scroll) {
    if (!pages.length) return;
    var i = Math.floor(scroll), f = scroll - i;
    if (i >= pages.length) { i = pages.length - 1; f = 1; }
    scrolling = true;
    doc.scrollTop = pageTop(i) + f * (pages[i].offsetHeight + 8);
    setTimeout(function () { scrolling = false; }, 50);
  }

  function showFrame(src) {
    doc.className = "frame";
    doc.innerHTML = "";
    pages = [];
    var frame = document.createElement("iframe");
    frame.src = src;
    doc.appendChild(frame);
  }

  function show(info) {
    shown = info.name + "|" + info.kind;
    lastScroll = -1;
    hits = []; hitIndex = -1; hitQuery = "";
    if (info.kind === "pdf") showPdf(info);
    else if (info.kind === "html") showFrame("deck");
    else if (info.kind === "docx" || info.kind === "xlsx" || info.kind === "pptx") showFrame("deck.html");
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
    if (scrolling || !pages.length) return;
    var s = scrollPosition();
    if (Math.abs(s - lastScroll) < 0.01) return;
    lastScroll = s;
    post("scroll?y=" + s.toFixed(4) + "&s=" + Math.floor(s));
  }
  doc.addEventListener("scroll", reportScroll);
  window.addEventListener("resize", function () { layoutPdf(); if (lastScroll >= 0) applyScroll(lastScroll); });

  function poll() {
    if (lastScroll >= 0) reportScroll();
    fetch("info").then(function (r) { return r.json(); }).then(function (info) {
      if (info.name + "|" + info.kind !== shown) show(info);
      if (info.kind === "pdf" && Math.abs(info.scroll - lastScroll) > 0.01) {
        lastScroll = info.scroll;
        applyScroll(info.scroll);
      }
      if (control && info.note) { noteBox.hidden = false; noteBox.textContent = info.note; }
      else noteBox.hidden = true;
    }).catch(function () {}).then(function () { setTimeout(poll, 400); });
  }
  poll();
})();
