// Injected into the hidden tab browser's pages at the start of every document, after the page
// bridge. Reports the presenter's pointer, scrolling and text selection through the bridge's
// tokened channel, taken before the page's own scripts run.
(function () {
  'use strict';
  if (window.__stageWatch) return;
  Object.defineProperty(window, '__stageWatch', { value: true });
  var send = window.__korvessaSend;
  if (!send) return;
  // These pages are never rendered, so they get no animation frames: a frame-long timer stands in.
  function nextFrame(run) {
    return setTimeout(run, 16);
  }
  function post(name, body) {
    try { send({ n: name, b: body }); } catch (e) {}
  }

  function indexOf(node) {
    var parent = node.parentNode;
    if (!parent) return 0;
    var index = 0;
    for (var child = parent.firstChild; child && child !== node; child = child.nextSibling)
      if (child.nodeName !== 'SCRIPT') index++;
    return index;
  }
  function pathOf(node) {
    var path = [];
    var root = document.documentElement;
    while (node && node !== root && node !== document) {
      path.unshift(indexOf(node));
      node = node.parentNode;
    }
    return path;
  }
  function offsetIn(container, offset) {
    if (container.nodeType === 3) return offset;
    var count = 0;
    for (var i = 0; i < offset && i < container.childNodes.length; i++)
      if (container.childNodes[i].nodeName !== 'SCRIPT') count++;
    return count;
  }
  function slideRect() {
    var slide = document.querySelector('#slide') || document.querySelector('.slide');
    if (!slide) return { sl: 0, st: 0, sw: 0, sh: 0 };
    var r = slide.getBoundingClientRect();
    return { sl: r.left, st: r.top, sw: r.width, sh: r.height };
  }

  var pendingPointer = null, pointerFrame = 0;
  document.addEventListener('mousemove', function (event) {
    pendingPointer = { x: event.clientX, y: event.clientY };
    if (pointerFrame) return;
    pointerFrame = nextFrame(function () {
      pointerFrame = 0;
      var at = pendingPointer;
      pendingPointer = null;
      if (!at) return;
      var s = slideRect();
      post('pointer', { x: at.x, y: at.y, w: window.innerWidth, h: window.innerHeight,
        sx: window.scrollX, sy: window.scrollY, sl: s.sl, st: s.st, sw: s.sw, sh: s.sh });
    });
  }, true);
  function watchLeave() {
    document.documentElement.addEventListener('mouseleave', function () {
      pendingPointer = null;
      post('pointer', { hide: true });
    });
  }
  if (document.documentElement) watchLeave();
  else document.addEventListener('DOMContentLoaded', watchLeave);

  var pendingScroll = null, scrollFrame = 0;
  function scrolled(event) {
    var target = event.target;
    var plain = !target || target === document || target === document.documentElement ||
      target === document.body || target === document.scrollingElement;
    pendingScroll = plain
      ? { scrollOnly: true, sx: window.scrollX || 0, sy: window.scrollY || 0, sp: [] }
      : { scrollOnly: true, sx: target.scrollLeft || 0, sy: target.scrollTop || 0, sp: pathOf(target) };
    if (scrollFrame) return;
    scrollFrame = nextFrame(function () {
      scrollFrame = 0;
      var body = pendingScroll;
      pendingScroll = null;
      if (body) post('pointer', body);
    });
  }

  var selectionTimer = 0;
  function reportSelection() {
    selectionTimer = 0;
    var body = { sx: window.scrollX, sy: window.scrollY, w: window.innerWidth, h: window.innerHeight,
      collapsed: true, rects: [] };
    var selection = window.getSelection();
    if (selection && selection.rangeCount > 0) {
      var range = selection.getRangeAt(0);
      if (!range.collapsed) {
        var list = range.getClientRects();
        for (var i = 0; i < list.length; i++) {
          var r = list[i];
          if (r.width >= 0.5 && r.height >= 0.5) body.rects.push({ x: r.left, y: r.top, w: r.width, h: r.height });
        }
        body.collapsed = body.rects.length === 0;
        body.s = pathOf(range.startContainer);
        body.e = pathOf(range.endContainer);
        body.so = offsetIn(range.startContainer, range.startOffset);
        body.eo = offsetIn(range.endContainer, range.endOffset);
      }
    }
    post('selection', body);
  }
  function selectionSoon() {
    if (!selectionTimer) selectionTimer = setTimeout(reportSelection, 40);
  }
  document.addEventListener('scroll', function (event) { scrolled(event); selectionSoon(); }, true);
  document.addEventListener('selectionchange', selectionSoon, true);
})();

// Slide pages with a deck navigation: the slide takes the largest 4:3 box of its frame.
document.addEventListener('DOMContentLoaded', function () {
  if (!document.querySelector('nav.deck-nav') || document.getElementById('stage-fill-style')) return;
  var style = document.createElement('style');
  style.id = 'stage-fill-style';
  style.textContent =
    '.stage{padding:0!important;align-items:stretch!important;justify-items:stretch!important}' +
    '.slide-frame{container-type:size!important;display:flex!important;align-items:center!important;' +
    'justify-content:center!important;overflow:hidden!important;width:100%!important}' +
    '.slide{width:min(100cqw,calc(100cqh*4/3))!important;height:min(100cqh,calc(100cqw*3/4))!important;' +
    'margin:0!important;flex:0 0 auto!important}';
  (document.head || document.documentElement).appendChild(style);
});
