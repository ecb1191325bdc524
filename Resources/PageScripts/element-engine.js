// The element engine: picks single elements of the page and follows bound ones, reporting
// through the page bridge's sender (which adds the page's token). Injected again freely: after
// every load and on every change of picking; the listeners are installed once per document.
(function () {
  'use strict';
  var send = window.__korvessaSend;
  if (typeof send !== 'function') return;
  function post(message) { try { send(message); } catch (e) { /* the page may have broken it */ } }
  function esc(text) {
    if (window.CSS && typeof CSS.escape === 'function') return CSS.escape(text);
    return String(text).replace(/[^a-zA-Z0-9_-]/g, function (c) { return '\\' + c; });
  }

  var st = window.__korvessaElem;
  if (!st) {
    st = { pick: false, hover: null, hoverAt: 0, slots: {}, last: {}, boxTimer: 0 };
    Object.defineProperty(window, '__korvessaElem', { value: st });
  }

  var SKIP = { SCRIPT: 1, STYLE: 1, LINK: 1, META: 1, HEAD: 1, HTML: 1 };
  function skipped(el) {
    return !el || el.nodeType !== 1 || SKIP[el.tagName] === 1 || el.hasAttribute('data-korvessa');
  }
  function box(el) { return el.getBoundingClientRect(); }
  function isPick(el) {
    if (el.tagName === 'VIDEO') return true;
    if (el.tagName !== 'IMG') return false;
    var r = box(el);
    return r.width >= 40 && r.height >= 40;
  }
  function hit(x, y) {
    var all = document.elementsFromPoint(x, y) || [];
    for (var i = 0; i < all.length; i++)
      if (!skipped(all[i]) && all[i].tagName === 'VIDEO') return all[i];
    for (var j = 0; j < all.length; j++) {
      if (skipped(all[j])) continue;
      var r = box(all[j]);
      if (r.width >= 8 && r.height >= 8) return all[j];
    }
    return null;
  }
  function firstPickable(root, selector) {
    var list = root.querySelectorAll(selector);
    for (var i = 0; i < list.length; i++) if (isPick(list[i])) return list[i];
    return null;
  }
  var PLAYER = 'video, img, picture, #movie_player, ytd-player, .html5-video-player, .html5-video-container';
  function findLive(el) {
    if (!el) return document.querySelector('video') || document.querySelector('img');
    if (isPick(el)) return el;
    if (el.tagName === 'PICTURE') { var inner = firstPickable(el, 'img'); if (inner) return inner; }
    var video = el.querySelector('video');
    if (video) return video;
    var image = firstPickable(el, 'img');
    if (image) return image;
    var around = el.closest ? el.closest(PLAYER) : null;
    if (around) {
      if (isPick(around)) return around;
      var v = around.querySelector('video');
      if (v) return v;
      var im = firstPickable(around, 'img');
      if (im) return im;
    }
    var player = document.querySelector('#movie_player, ytd-player, .html5-video-player');
    if (player && player.contains(el)) return player.querySelector('video');
    return null;
  }

  function cssPathDepth(el, depth) {
    if (el.id) return '#' + esc(el.id);
    var steps = [];
    for (var node = el, n = 0; node && node.nodeType === 1 && n < depth; node = node.parentElement, n++) {
      if (node !== el && node.id) { steps.unshift('#' + esc(node.id)); break; }
      var tag = node.tagName.toLowerCase();
      var parent = node.parentElement;
      if (parent) {
        var same = 0, k = 0;
        for (var c = parent.firstElementChild; c; c = c.nextElementSibling)
          if (c.tagName === node.tagName) { same++; if (c === node) k = same; }
        if (same > 1) tag += ':nth-of-type(' + k + ')';
      }
      steps.unshift(tag);
    }
    return steps.join('>');
  }
  function cssPath(el) {
    if (!el || el.nodeType !== 1) return 'body';
    var path = '';
    var limits = [7, 14, 40];
    for (var i = 0; i < limits.length; i++) {
      path = cssPathDepth(el, limits[i]);
      try { if (document.querySelector(path) === el) return path; } catch (e) { /* try a longer one */ }
    }
    return path || 'body';
  }

  // The element's visible part as fractions of the viewport, from its bottom-left corner.
  function crop(el) {
    var r = box(el);
    var w = Math.max(window.innerWidth, 1), h = Math.max(window.innerHeight, 1);
    var left = Math.max(r.left, 0), top = Math.max(r.top, 0);
    var right = Math.min(r.right, w), bottom = Math.min(r.bottom, h);
    if (right <= left || bottom <= top) { left = r.left; top = r.top; right = r.right; bottom = r.bottom; }
    return { x: left / w, y: (h - bottom) / h, w: (right - left) / w, h: (bottom - top) / h };
  }
  function pick(el) {
    if (!el || !document.contains(el)) return;
    var c = crop(el);
    post({ t: 'pick', selector: cssPath(el), video: el.tagName === 'VIDEO' || el.tagName === 'IMG',
           tag: el.tagName.toLowerCase(), x: c.x, y: c.y, w: c.w, h: c.h });
  }
  // The videos and pictures a + button may stand for, in document order.
  function outlines() {
    var found = [];
    var list = document.querySelectorAll('video, img');
    var w = window.innerWidth, h = window.innerHeight;
    for (var i = 0; i < list.length; i++) {
      var el = list[i];
      if (skipped(el) || !isPick(el)) continue;
      var r = box(el);
      if (r.width < 24 || r.height < 16 || r.right <= 0 || r.bottom <= 0 || r.left >= w || r.top >= h) continue;
      found.push(el);
    }
    if (st.hover && document.contains(st.hover) && found.indexOf(st.hover) < 0) found.push(st.hover);
    return found;
  }

  // Bound elements report their rectangle whenever it changes.
  function followBoxes() {
    var any = false;
    for (var id in st.slots) {
      any = true;
      var el = null;
      try { el = document.querySelector(st.slots[id]); } catch (e) { el = null; }
      if (!el) continue;
      var c = crop(el);
      var key = [c.x, c.y, c.w, c.h].join(',');
      if (st.last[id] === key) continue;
      st.last[id] = key;
      post({ t: 'b', id: id, sel: st.slots[id], x: c.x, y: c.y, w: c.w, h: c.h });
    }
    if (!any && st.boxTimer) { clearInterval(st.boxTimer); st.boxTimer = 0; }
  }

  window.__korvessaBind = function (id, selector) {
    st.slots[String(id)] = String(selector);
    delete st.last[String(id)];
    if (!st.boxTimer) st.boxTimer = setInterval(followBoxes, 40);
    followBoxes();
  };
  window.__korvessaUnbind = function (id) {
    delete st.slots[String(id)];
    delete st.last[String(id)];
  };
  window.__korvessaPick = function (on) {
    st.pick = !!on;
    st.hover = null;
    var left = document.querySelectorAll('canvas[data-korvessa="ov"]');
    for (var i = 0; i < left.length; i++) left[i].remove();
  };
  window.__korvessaPickAt = function (index) {
    var el = outlines()[index];
    if (el) pick(el);
  };

  if (window.__korvessaElemBound) return;
  Object.defineProperty(window, '__korvessaElemBound', { value: true });
  function consume(event) { event.preventDefault(); event.stopPropagation(); event.stopImmediatePropagation(); }
  document.addEventListener('mousemove', function (event) {
    if (!st.pick) return;
    var el = hit(event.clientX, event.clientY);
    if (el !== st.hover) { st.hover = el; st.hoverAt = Date.now(); }
  }, true);
  document.addEventListener('contextmenu', function (event) {
    if (!st.pick) return;
    var el = hit(event.clientX, event.clientY);
    if (!el) return;
    consume(event);
    pick(st.hover && document.contains(st.hover) ? st.hover : el);
  }, true);
  document.addEventListener('dblclick', function (event) {
    if (!st.pick) return;
    var el = hit(event.clientX, event.clientY);
    if (!el) return;
    var chosen = event.altKey ? el : findLive(el);
    if (!chosen) return;
    consume(event);
    pick(chosen);
  }, true);
})();
