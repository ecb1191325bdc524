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
    st = { pick: false, hover: null, hoverAt: 0, slots: {}, last: {}, boxTimer: 0,
           rects: {}, pins: {}, nopin: {}, feed: {}, feedBad: {}, feedTimer: 0, feedSeq: 0 };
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
    if (window.__korvessaNotePickedAt && Date.now() - window.__korvessaNotePickedAt < 900) return;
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
    return found;
  }

  // ---- Feeds: a bound video, picture or canvas drawn into a popup of its own ----
  var FEED_MAX_W = 1920;
  var FEED_LOAD_TRIES = 200;  // 10 s for the popup's own blank document, on a busy machine too
  function feedReady(el) {
    if (el.tagName === 'VIDEO') return el.readyState >= 2 && el.videoWidth > 1 && el.videoHeight > 1;
    if (el.tagName === 'IMG') return el.complete && el.naturalWidth > 1 && el.naturalHeight > 1;
    if (el.tagName === 'CANVAS') return el.width > 1 && el.height > 1;
    return false;
  }
  function feedSize(el) {
    if (el.tagName === 'VIDEO') return { w: el.videoWidth, h: el.videoHeight };
    if (el.tagName === 'IMG') return { w: el.naturalWidth || el.width, h: el.naturalHeight || el.height };
    return { w: el.width, h: el.height };
  }
  function feedIdentity(el) {
    if (el.tagName === 'CANVAS') return String(Date.now()) + '|' + el.width;
    if (el.tagName === 'VIDEO') return el.currentTime.toFixed(3) + '|' + el.videoWidth;
    return String(el.currentSrc || el.src) + '|' + el.naturalWidth;
  }
  function feedClose(id) {
    var f = st.feed[id];
    delete st.feed[id];
    if (f && f.pop) { try { f.pop.close(); } catch (e) { /* already gone */ } }
  }
  function feedActive(id) {
    var f = st.feed[id];
    var open = false;
    try { open = !!(f && f.pop && !f.pop.closed); } catch (e) { open = false; }
    return !!(f && f.drawn && open && !st.feedBad[id]);
  }
  function feedStart(id, f) {
    var pop = f.pop, doc = pop.document;
    doc.title = 'Korvessa element';
    doc.documentElement.style.cssText = 'margin:0;background:#000;overflow:hidden;';
    doc.body.style.cssText = 'margin:0;background:#000;overflow:hidden;';
    var canvas = doc.createElement('canvas');
    canvas.width = f.w;
    canvas.height = f.h;
    canvas.style.cssText = 'display:block;position:fixed;left:0;top:0;width:100vw;height:100vh;';
    doc.body.appendChild(canvas);
    var ctx = canvas.getContext('2d', { alpha: false });
    function frame() {
      var closed = true;
      try { closed = pop.closed; } catch (e) { closed = true; }
      if (st.feed[id] !== f || closed) return;
      var el = f.live;
      if (el && document.contains(el) && feedReady(el)) {
        var key = feedIdentity(el), now = Date.now();
        if (key !== f.key || now - f.at > 500) {
          try {
            ctx.drawImage(el, 0, 0, canvas.width, canvas.height);
            f.key = key; f.at = now; f.drawn = true;
          } catch (e) { /* not drawable this frame */ }
        }
      }
      (pop.requestAnimationFrame || window.requestAnimationFrame).call(pop, frame);
    }
    frame();
  }
  function feedFail(id) {
    feedClose(id);
    st.feedBad[id] = true;
    post({ t: 'fb', id: id });
  }
  // The popup is drawn into once its own blank document has loaded (see __korvessaOpenFeed).
  function feedWhenLoaded(id, f, tries) {
    if (st.feed[id] !== f) return;
    var loaded = false;
    try { loaded = f.pop.location.href !== 'about:blank' && !!f.pop.document.body; } catch (e) { loaded = false; }
    if (loaded) { feedStart(id, f); return; }
    if (tries >= FEED_LOAD_TRIES) { feedFail(id); return; }
    setTimeout(function () { feedWhenLoaded(id, f, tries + 1); }, 50);
  }
  function feedEnsure(id, el) {
    if (st.feedBad[id] || !feedReady(el)) return;
    var size = feedSize(el);
    var k = Math.min(1, FEED_MAX_W / size.w);
    var w = Math.max(64, Math.round(size.w * k)), h = Math.max(36, Math.round(size.h * k));
    var aspect = w / h;
    var f = st.feed[id];
    var closed = false;
    try { closed = !!(f && f.pop && f.pop.closed); } catch (e) { closed = true; }
    if (f && (closed || Math.abs(f.aspect / aspect - 1) > 0.02)) { feedClose(id); f = null; }
    if (!f) {
      f = { aspect: aspect, live: el, drawn: false, key: '', at: 0, ok: 0, pop: null, w: w, h: h };
      st.feedSeq++;
      var pop = null, usable = false;
      try { pop = window.__korvessaOpenFeed ? window.__korvessaOpenFeed(st.feedSeq, id, w, h) : null; } catch (e) { pop = null; }
      try { usable = !!(pop && pop.document && pop.document.body); } catch (e) { usable = false; }
      if (!usable) {
        try { if (pop) pop.close(); } catch (e) { /* nothing to close */ }
        feedFail(id);
        return;
      }
      f.pop = pop;
      st.feed[id] = f;
      feedWhenLoaded(id, f, 0);
    }
    f.live = el;
    var now = Date.now();
    if (f.drawn && now - f.ok > 1000) { f.ok = now; post({ t: 'ok', id: id }); }
  }
  function feedTick() {
    var any = false;
    for (var id in st.slots) {
      any = true;
      try {
        var el = document.querySelector(st.slots[id]);
        if (el && document.contains(el)) feedEnsure(id, el);
      } catch (e) { /* a selector that throws finds nothing */ }
    }
    if (!any && st.feedTimer) { clearInterval(st.feedTimer); st.feedTimer = 0; }
  }

  // ---- Bound elements: their visible rectangle, players' chrome hidden, boxes pinned on scroll ----
  var CLEAN_PARTS = ['.ytp-chrome-top', '.ytp-chrome-bottom', '.ytp-gradient-top', '.ytp-gradient-bottom',
    '.ytp-pause-overlay', '.ytp-pause-overlay-container', '.ytp-ce-element', '.ytp-cards-teaser',
    '.ytp-endscreen-content', '.ytp-paid-content-overlay', '.ytp-suggested-action', '.ytp-tooltip',
    '.ytp-watermark', '.ytp-videowall-still'];
  var CLEAN_CSS = CLEAN_PARTS.map(function (part) { return '[data-korvessa-clean] ' + part; }).join(',') +
    '{opacity:0!important;transition:none!important}' +
    'video[data-korvessa-clean]::-webkit-media-controls,video[data-korvessa-clean]::-webkit-media-controls-enclosure,' +
    'video[data-korvessa-clean]::-webkit-media-controls-panel{opacity:0!important}';
  function ensureCleanStyle() {
    if (document.getElementById('korvessa-clean-style')) return;
    var style = document.createElement('style');
    style.id = 'korvessa-clean-style';
    style.setAttribute('data-korvessa', 'css');
    style.textContent = CLEAN_CSS;
    (document.head || document.documentElement).appendChild(style);
  }
  function boxOf(el) {
    return (el.closest && el.closest('#movie_player, .html5-video-player')) || el;
  }
  function visibleRect(el) {
    var r = box(el);
    var left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    for (var node = el.parentElement; node && node !== document.documentElement; node = node.parentElement) {
      var style = getComputedStyle(node);
      var outer = null;
      if (style.overflowX !== 'visible') { outer = outer || box(node); left = Math.max(left, outer.left); right = Math.min(right, outer.right); }
      if (style.overflowY !== 'visible') { outer = outer || box(node); top = Math.max(top, outer.top); bottom = Math.min(bottom, outer.bottom); }
    }
    if (right - left < 1 || bottom - top < 1) return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    return { left: left, top: top, right: right, bottom: bottom };
  }
  function cropOf(r) {
    var w = Math.max(window.innerWidth, 1), h = Math.max(window.innerHeight, 1);
    return { x: r.left / w, y: (h - r.bottom) / h, w: (r.right - r.left) / w, h: (r.bottom - r.top) / h };
  }
  var PIN_PROPS = ['position', 'left', 'top', 'right', 'bottom', 'width', 'height', 'margin', 'box-sizing', 'max-width', 'max-height'];
  // Saved and restored side by side: a shorthand reads empty unless all four sides are set
  // inline, and restoring it empty would drop the page's own margin-top.
  var PIN_SAVED = PIN_PROPS.filter(function (name) { return name !== 'margin'; })
    .concat(['margin-top', 'margin-right', 'margin-bottom', 'margin-left']);
  function unpin(id) {
    var pin = st.pins[id];
    if (!pin) return;
    delete st.pins[id];
    var style = pin.el.style;
    for (var i = 0; i < PIN_SAVED.length; i++) {
      var saved = pin.saved[PIN_SAVED[i]];
      if (saved.value) style.setProperty(PIN_SAVED[i], saved.value, saved.priority);
      else style.removeProperty(PIN_SAVED[i]);
    }
    pin.el.removeAttribute('data-korvessa-pin');
    if (pin.ph && pin.ph.parentNode) pin.ph.parentNode.removeChild(pin.ph);
  }
  // A notes element is read, not shown, so it must scroll with the page: the notes engine hands
  // its candidates here, and slots tied to them (the element, inside it or around it) stay
  // unpinned. With `restore` those slots may be pinned again.
  window.__korvessaNotePins = function (list, restore) {
    if (!list || !list.length) return;
    function tied(el) {
      for (var i = 0; i < list.length; i++)
        if (list[i] === el || el.contains(list[i]) || list[i].contains(el)) return true;
      return false;
    }
    for (var id in st.slots) {
      var held = st.pins[id] ? st.pins[id].el : st.rects[id] ? st.rects[id].el : null;
      if (!held || !tied(held)) continue;
      if (restore) { delete st.nopin[id]; continue; }
      if (st.nopin[id] && !st.pins[id]) continue;
      unpin(id);
      st.nopin[id] = true;
    }
    if (restore) return;
    for (var k = 0; k < list.length; k++)
      for (var node = list[k], n = 0; node && node !== document.documentElement && n < 20; node = node.parentElement, n++) {
        var pinned = node.getAttribute('data-korvessa-pin');
        if (pinned) { unpin(pinned); st.nopin[pinned] = true; }
      }
  };
  function pinSlot(id) {
    var held = st.rects[id];
    if (!held || st.pins[id] || st.nopin[id] || feedActive(id)) return;
    var el = held.el, r = held.r;
    if (!document.contains(el) || r.w < 8 || r.h < 8) return;
    if (r.l + r.w <= 0 || r.t + r.h <= 0 || r.l >= window.innerWidth || r.t >= window.innerHeight) return;
    var computed = getComputedStyle(el);
    if (computed.display === 'none' || computed.display === 'contents') return;
    var ph = null;
    if (/^(static|relative|sticky)$/.test(computed.position) && el.parentNode) {
      ph = document.createElement('korvessa-ph');
      ph.setAttribute('data-korvessa', 'ph');
      ph.style.cssText = 'display:' + (computed.display === 'inline' ? 'inline-block' : computed.display) +
        ';width:' + r.w + 'px;height:' + r.h + 'px;margin:' + computed.margin + ';float:' + computed.cssFloat +
        ';flex:none;visibility:hidden;pointer-events:none;box-sizing:border-box;';
      el.parentNode.insertBefore(ph, el);
    }
    var saved = {};
    for (var i = 0; i < PIN_SAVED.length; i++)
      saved[PIN_SAVED[i]] = { value: el.style.getPropertyValue(PIN_SAVED[i]), priority: el.style.getPropertyPriority(PIN_SAVED[i]) };
    var set = { position: 'fixed', left: r.l + 'px', top: r.t + 'px', right: 'auto', bottom: 'auto', width: r.w + 'px',
                height: r.h + 'px', margin: '0', 'box-sizing': 'border-box', 'max-width': 'none', 'max-height': 'none' };
    for (var name in set) el.style.setProperty(name, set[name], 'important');
    st.pins[id] = { el: el, saved: saved, ph: ph };
    var now = box(el);
    if (Math.abs(now.left - r.l) > 2 || Math.abs(now.top - r.t) > 2 || Math.abs(now.width - r.w) > 2 || Math.abs(now.height - r.h) > 2) {
      unpin(id);  // a transformed ancestor: fixed positioning does not hold here
      st.nopin[id] = true;
      return;
    }
    el.setAttribute('data-korvessa-pin', id);
  }
  function tick() {
    var any = false;
    ensureCleanStyle();
    for (var id in st.slots) {
      any = true;
      // The page took the pinned box away: its placeholder must not keep the box's place.
      if (st.pins[id] && !document.contains(st.pins[id].el)) unpin(id);
      var el = null;
      try { el = document.querySelector(st.slots[id]); } catch (e) { el = null; }
      if (!el) continue;
      var outer = boxOf(el);
      if (feedActive(id)) {
        unpin(id);
        el.removeAttribute('data-korvessa-clean');
        outer.removeAttribute('data-korvessa-clean');
      } else {
        el.setAttribute('data-korvessa-clean', '1');
        outer.setAttribute('data-korvessa-clean', '1');
        if (!st.pins[id]) {
          var b = box(outer);
          st.rects[id] = { el: outer, r: { l: b.left, t: b.top, w: b.width, h: b.height } };
        }
      }
      var c = cropOf(visibleRect(el));
      if (c.w < 0.004 || c.h < 0.004) continue;
      var key = [c.x.toFixed(3), c.y.toFixed(3), c.w.toFixed(3), c.h.toFixed(3)].join(',');
      if (st.last[id] === key) continue;
      st.last[id] = key;
      post({ t: 'b', id: id, sel: st.slots[id], x: c.x, y: c.y, w: c.w, h: c.h });
    }
    if (!any && st.boxTimer) { clearInterval(st.boxTimer); st.boxTimer = 0; }
  }

  window.__korvessaBind = function (id, selector) {
    id = String(id);
    selector = String(selector);
    if (st.slots[id] !== selector) {
      unpin(id);
      delete st.rects[id];  // the old element's place: a scroll must not pin it for the new one
      feedClose(id);
      delete st.feedBad[id];
    }
    st.slots[id] = selector;
    delete st.last[id];
    // An interval, not animation frames: a page that is not painted still reports its boxes.
    if (!st.boxTimer) st.boxTimer = setInterval(tick, 40);
    if (!st.feedTimer) st.feedTimer = setInterval(feedTick, 400);
    tick();
  };
  window.__korvessaUnbind = function (id) {
    id = String(id);
    unpin(id);
    delete st.slots[id];
    delete st.last[id];
    delete st.rects[id];
    feedClose(id);
    delete st.feedBad[id];
    if (Object.keys(st.slots).length === 0) {
      var marked = document.querySelectorAll('[data-korvessa-clean]');
      for (var i = 0; i < marked.length; i++) marked[i].removeAttribute('data-korvessa-clean');
      if (st.feedTimer) { clearInterval(st.feedTimer); st.feedTimer = 0; }
    }
  };
  // ---- The picking guide: what the studio draws over the page (outlines, box model, + buttons) ----
  function guideRect(r) {
    var round = function (v) { return Math.round(v * 10) / 10; };
    return [round(r.left), round(r.top), round(r.width), round(r.height)];
  }
  function sides(style, prefix, suffix) {
    var names = ['Top', 'Right', 'Bottom', 'Left'];
    return names.map(function (side) { var v = parseFloat(style[prefix + side + suffix]); return isFinite(v) ? v : 0; });
  }
  function hoverLabel(el, r) {
    var name = el.tagName.toLowerCase();
    if (el.id) name += '#' + el.id;
    if (el.classList && el.classList.length) name += '.' + el.classList[0];
    return name + '  ' + Math.round(r.width) + '\u00d7' + Math.round(r.height);
  }
  function guideMessage() {
    var list = outlines(false);
    var message = { t: 'g', vw: window.innerWidth, vh: window.innerHeight, o: [], h: null, hb: false };
    for (var i = 0; i < list.length; i++) message.o.push(guideRect(box(list[i])));
    var hover = st.hover && document.contains(st.hover) ? st.hover : null;
    if (hover) {
      var r = box(hover), style = getComputedStyle(hover);
      message.h = { r: guideRect(r), m: sides(style, 'margin', ''), b: sides(style, 'border', 'Width'),
                    p: sides(style, 'padding', ''), n: hoverLabel(hover, r) };
      if (Date.now() - st.hoverAt > 350 && list.indexOf(hover) < 0) {
        message.o.push(guideRect(r));
        list.push(hover);
        message.hb = true;
      }
    }
    return { message: message, elements: list };
  }
  function guideLoop() {
    st.raf = 0;
    if (!st.pick) return;
    // While the notes element is picked, the guide is the notes engine's.
    if (window.__korvessaNotePicking) { st.guideKey = ''; st.raf = requestAnimationFrame(guideLoop); return; }
    var now = Date.now();
    if (now - (st.guideAt || 0) >= 40) {
      var made = guideMessage();
      var key = JSON.stringify(made.message);
      if (key !== st.guideKey) {
        st.guideKey = key;
        st.guideAt = now;
        st.outlineEls = made.elements;
        post(made.message);
      }
    }
    st.raf = requestAnimationFrame(guideLoop);
  }

  window.__korvessaPick = function (on) {
    st.pick = !!on;
    st.hover = null;
    st.guideKey = '';
    st.outlineEls = [];
    var left = document.querySelectorAll('canvas[data-korvessa="ov"]');
    for (var i = 0; i < left.length; i++) left[i].remove();
    if (st.raf) { cancelAnimationFrame(st.raf); st.raf = 0; }
    if (st.pick) st.raf = requestAnimationFrame(guideLoop);
    else post({ t: 'g', off: true });
  };
  window.__korvessaPickAt = function (index) {
    var el = (st.outlineEls || [])[index];
    if (el && document.contains(el)) pick(el);
  };

  // The listeners belong to the document: once per document.
  if (document.__korvessaElemBound) return;
  Object.defineProperty(document, '__korvessaElemBound', { value: true });
  function consume(event) { event.preventDefault(); event.stopPropagation(); event.stopImmediatePropagation(); }
  // While the notes element is being picked, the pointer and its clicks are the notes engine's.
  function picking() { return st.pick && !window.__korvessaNotePicking; }
  function pinAll() { for (var id in st.slots) { try { pinSlot(id); } catch (e) { /* the page changed under us */ } } }
  window.addEventListener('wheel', pinAll, { capture: true, passive: true });
  window.addEventListener('scroll', pinAll, { capture: true, passive: true });
  window.addEventListener('touchmove', pinAll, { capture: true, passive: true });
  window.addEventListener('resize', function () {
    for (var id in st.pins) unpin(id);
    st.nopin = {};
  }, true);
  // Where the studio draws the hovered element's + button, in CSS pixels.
  function plusPoint(el) {
    var r = box(el);
    return { x: Math.min(Math.max(r.right - 13, 15), Math.max(window.innerWidth - 15, 15)), y: Math.max(r.top - 17, 15) };
  }
  document.addEventListener('mousemove', function (event) {
    if (!picking()) return;
    if (st.leaveTimer) { clearTimeout(st.leaveTimer); st.leaveTimer = 0; }
    var el = hit(event.clientX, event.clientY);
    var now = Date.now();
    // On the way to the hovered element's + button across other elements, keep it a moment.
    if (st.hover && document.contains(st.hover)) {
      var p = plusPoint(st.hover);
      var d = Math.hypot(event.clientX - p.x, event.clientY - p.y);
      var approaching = st.lastD !== undefined && d < st.lastD - 0.5 && d < 400;
      st.lastD = d;
      if (approaching && el !== st.hover) {
        if (!st.lockAt) st.lockAt = now;
        if (now - st.lockAt <= 900) return;
      } else {
        st.lockAt = 0;
      }
    } else {
      st.lastD = undefined;
    }
    if (el !== st.hover) { st.hover = el; st.hoverAt = now; st.lastD = undefined; st.lockAt = 0; }
  }, true);
  function leave() {
    if (!st.pick || st.leaveTimer) return;
    st.leaveTimer = setTimeout(function () {
      st.leaveTimer = 0;
      if (st.lastD !== undefined && st.lastD < 70) return;  // on its way to the + button
      st.hover = null;
    }, 250);
  }
  document.addEventListener('mouseout', function (event) { if (!event.relatedTarget) leave(); }, true);
  // Injected early, a document may have no root element yet: the rest must not fail with it.
  if (document.documentElement) document.documentElement.addEventListener('mouseleave', leave, true);
  else document.addEventListener('DOMContentLoaded', function () {
    if (document.documentElement) document.documentElement.addEventListener('mouseleave', leave, true);
  });
  window.addEventListener('blur', leave, true);
  document.addEventListener('contextmenu', function (event) {
    if (!picking()) return;
    var el = hit(event.clientX, event.clientY);
    if (!el) return;
    consume(event);
    pick(st.hover && document.contains(st.hover) ? st.hover : el);
  }, true);
  document.addEventListener('dblclick', function (event) {
    if (!picking()) return;
    var el = hit(event.clientX, event.clientY);
    if (!el) return;
    var chosen = event.altKey ? el : findLive(el);
    if (!chosen) return;
    consume(event);
    pick(chosen);
  }, true);
})();
