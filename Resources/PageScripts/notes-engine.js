// The speaker-notes element of a page: picked with a click while notes picking is on, then read
// every 600 ms (the candidate most in view wins) and reported when its text changes. Reports go
// through the page bridge's tokened channel.
(function () {
  'use strict';
  if (window.__korvessaNotePick) return;
  var send = window.__korvessaSend || function () {};
  var state = { sel: '', pattern: '', pick: false, last: null, timer: 0, hover: null, guideKey: '', raf: 0 };
  var STATE_CLASS = /^(active|current|selected|open|show|shown|focus|hover|visible)$/i;
  function esc(text) { return window.CSS && CSS.escape ? CSS.escape(text) : String(text).replace(/[^\w-]/g, '\\$&'); }
  function query(selector) {
    if (!selector) return [];
    try { return Array.prototype.slice.call(document.querySelectorAll(selector)); } catch (e) { return []; }
  }
  function pathDepth(el, depth) {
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
    var limits = [7, 14, 40], path = '';
    for (var i = 0; i < limits.length; i++) {
      path = pathDepth(el, limits[i]);
      if (query(path)[0] === el) return path;
    }
    return path;
  }
  function fits(selector, el) {
    var found = query(selector);
    return found.length >= 1 && found.length <= 400 && found.indexOf(el) >= 0;
  }
  function patternOf(el) {
    if (el.id) return '#' + esc(el.id);
    var tag = el.tagName.toLowerCase();
    var classes = Array.prototype.filter.call(el.classList, function (c) { return !STATE_CLASS.test(c); }).slice(0, 2);
    if (classes.length) {
      var own = tag + '.' + classes.map(esc).join('.');
      if (fits(own, el)) return own;
    }
    var node = el.parentElement;
    for (var n = 0; node && node !== document.body && n < 3; node = node.parentElement, n++) {
      var candidate = '';
      if (node.id) candidate = '#' + esc(node.id) + ' > ' + tag;
      else if (node.classList.length) candidate = node.tagName.toLowerCase() + '.' + esc(node.classList[0]) + ' > ' + tag;
      if (candidate && fits(candidate, el)) return candidate;
    }
    return '';
  }
  function textOf(el) {
    var text = el.innerText || el.textContent || '';
    return text.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  }
  function candidates() {
    var list = query(state.pattern);
    var exact = query(state.sel)[0];
    if (exact && list.indexOf(exact) < 0) list.push(exact);
    return list;
  }
  function releasePins(restore) {
    if (typeof window.__korvessaNotePins !== 'function') return;
    var list = candidates();
    try { window.__korvessaNotePins(list, restore); } catch (e) { /* the page changed under us */ }
  }
  function report(text) {
    if (text === state.last) return;
    state.last = text;
    send({ t: 'note', text: text });
  }
  function tick() {
    releasePins(false);
    var list = candidates();
    if (!list.length) return report('');
    if (list.length === 1) return report(textOf(list[0]));
    var vw = window.innerWidth, vh = window.innerHeight, best = null, bestScore = -Infinity;
    list.forEach(function (el) {
      if (!el.isConnected) return;
      var r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return;
      var w = Math.min(r.right, vw) - Math.max(r.left, 0), h = Math.min(r.bottom, vh) - Math.max(r.top, 0);
      if (w < 2 || h < 2) return;
      var dx = r.left + r.width / 2 - vw / 2, dy = r.top + r.height / 2 - vh / 2;
      var score = w * h - 8 * Math.sqrt(dx * dx + dy * dy);
      if (score > bestScore) { bestScore = score; best = el; }
    });
    if (best) report(textOf(best));
  }
  function restart() {
    if (state.timer) clearInterval(state.timer);
    state.timer = 0;
    if (!state.sel && !state.pattern) return;
    tick();
    state.timer = setInterval(tick, 600);
  }
  function under(event) {
    var list = document.elementsFromPoint(event.clientX, event.clientY);
    for (var i = 0; i < list.length; i++) {
      var r = list[i].getBoundingClientRect();
      if (list[i] !== document.documentElement && list[i] !== document.body && r.width >= 4 && r.height >= 4) return list[i];
    }
    return null;
  }
  // The picking guide: the element a click would take, with its box model; no outlines and no
  // + button, which belong to element picking.
  function sides(style, prefix, suffix) {
    return ['Top', 'Right', 'Bottom', 'Left'].map(function (side) {
      var v = parseFloat(style[prefix + side + suffix]);
      return isFinite(v) ? v : 0;
    });
  }
  function guideRect(r) {
    var round = function (v) { return Math.round(v * 10) / 10; };
    return [round(r.left), round(r.top), round(r.width), round(r.height)];
  }
  function guideTick() {
    state.raf = 0;
    if (!state.pick) return;
    var message = { t: 'g', vw: window.innerWidth, vh: window.innerHeight, o: [], h: null, hb: false };
    var el = state.hover && document.contains(state.hover) ? state.hover : null;
    if (el) {
      var r = el.getBoundingClientRect(), style = getComputedStyle(el);
      var name = el.tagName.toLowerCase();
      if (el.id) name += '#' + el.id;
      if (el.classList && el.classList.length) name += '.' + el.classList[0];
      message.h = { r: guideRect(r), m: sides(style, 'margin', ''), b: sides(style, 'border', 'Width'),
                    p: sides(style, 'padding', ''), n: name + '  ' + Math.round(r.width) + '\u00d7' + Math.round(r.height) };
    }
    var key = JSON.stringify(message);
    if (key !== state.guideKey) {
      state.guideKey = key;
      send(message);
    }
    state.raf = requestAnimationFrame(guideTick);
  }
  document.addEventListener('mousemove', function (event) {
    if (state.pick) state.hover = under(event);
  }, true);
  // After the element engine's pin pass (its listeners came first).
  ['wheel', 'scroll', 'touchmove'].forEach(function (type) {
    window.addEventListener(type, function () { if (state.sel || state.pattern) releasePins(false); }, { capture: true, passive: true });
  });
  document.addEventListener('click', function (event) {
    if (!state.pick) return;
    var el = under(event);
    if (!el) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    state.pick = false;
    // The element engine ignores picks for a moment: this click's double click is not one.
    window.__korvessaNotePickedAt = Date.now();
    state.sel = cssPath(el);
    state.pattern = patternOf(el);
    var text = textOf(el);
    state.last = text;
    send({ t: 'notepick', selector: state.sel, pattern: state.pattern, text: text });
    window.__korvessaNotePick(false);
    restart();
  }, true);
  window.__korvessaNotePick = function (on) {
    state.pick = !!on;
    // The element engine's guide waits while this one speaks.
    window.__korvessaNotePicking = state.pick;
    state.hover = null;
    state.guideKey = '';
    if (state.raf) { cancelAnimationFrame(state.raf); state.raf = 0; }
    var elements = window.__korvessaElem;
    if (state.pick) {
      send({ t: 'g', off: true });
      state.raf = requestAnimationFrame(guideTick);
    } else if (elements && elements.pick) {
      elements.guideKey = '';  // its guide comes back at once
    } else {
      send({ t: 'g', off: true });
    }
  };
  window.__korvessaNoteBind = function (selector, pattern) {
    releasePins(true);
    state.sel = typeof selector === 'string' ? selector : '';
    state.pattern = typeof pattern === 'string' ? pattern : '';
    if (!state.pattern && state.sel) {
      var el = query(state.sel)[0];
      if (el) state.pattern = patternOf(el);
    }
    state.last = null;
    if (state.timer) clearInterval(state.timer);
    state.timer = 0;
    if (state.sel || state.pattern) restart();
    else report('');
  };
})();
