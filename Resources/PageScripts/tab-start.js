// Injected into the hidden tab browser's pages at the start of every document: the video site's
// full-screen fills the page instead, and page sound goes to the translation tap while
// translation takes it, through the page bridge's tokened channel.
(function () {
  'use strict';
  if (window.__korvessaFillHook) return;
  Object.defineProperty(window, '__korvessaFillHook', { value: true });
  var host = location.hostname || '';
  var videoSite = host.indexOf('youtube.com') >= 0 || host.indexOf('youtube-nocookie.com') >= 0;
  var players = '#movie_player,.html5-video-player,ytd-player,#player-container,#player,#full-bleed-container';
  var css =
    'html.korvessa-fill,html.korvessa-fill body{overflow:hidden!important;background:#000!important}' +
    'html.korvessa-fill #masthead,html.korvessa-fill ytd-masthead,html.korvessa-fill #guide,' +
    'html.korvessa-fill #secondary,html.korvessa-fill #comments,html.korvessa-fill #below,' +
    'html.korvessa-fill #related,html.korvessa-fill ytd-watch-metadata,html.korvessa-fill #chat{display:none!important}' +
    players.split(',').map(function (s) { return 'html.korvessa-fill ' + s; }).join(',') +
    '{position:fixed!important;left:0!important;top:0!important;width:100vw!important;height:100vh!important;' +
    'max-width:none!important;max-height:none!important;z-index:2147483000!important;background:#000!important}' +
    'html.korvessa-fill .html5-video-container,html.korvessa-fill video{width:100%!important;height:100%!important;' +
    'object-fit:cover!important;left:0!important;top:0!important}';
  function addStyle() {
    if (document.getElementById('korvessa-fill-style')) return;
    var style = document.createElement('style');
    style.id = 'korvessa-fill-style';
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }
  var observer = null;
  function sizeVideos() {
    var videos = document.querySelectorAll('video');
    for (var i = 0; i < videos.length; i++) {
      videos[i].style.setProperty('object-fit', 'cover', 'important');
      videos[i].style.setProperty('width', '100%', 'important');
      videos[i].style.setProperty('height', '100%', 'important');
    }
  }
  window.__korvessaFilled = false;
  window.__korvessaSetFill = function (on) {
    on = !!on;
    window.__korvessaFilled = on;
    addStyle();
    document.documentElement.classList.toggle('korvessa-fill', on);
    var list = document.querySelectorAll('.html5-video-player');
    for (var i = 0; i < list.length; i++) list[i].classList.toggle('ytp-fullscreen', on);
    if (on) {
      sizeVideos();
      if (!observer) {
        observer = new MutationObserver(sizeVideos);
        observer.observe(document, { childList: true, subtree: true });
      }
    } else if (observer) {
      observer.disconnect();
      observer = null;
    }
    var frames = document.querySelectorAll('iframe');
    for (var j = 0; j < frames.length; j++) {
      try { frames[j].contentWindow.postMessage({ korvessaFill: on }, '*'); } catch (e) {}
    }
  };
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (data && typeof data === 'object' && 'korvessaFill' in data && !!data.korvessaFill !== window.__korvessaFilled)
      window.__korvessaSetFill(data.korvessaFill);
  });
  if (videoSite) {
    document.addEventListener('click', function (event) {
      var target = event.target;
      if (target && target.closest && target.closest('.ytp-fullscreen-button')) {
        event.preventDefault();
        event.stopImmediatePropagation();
        window.__korvessaSetFill(!window.__korvessaFilled);
      }
    }, true);
    document.addEventListener('dblclick', function (event) {
      var target = event.target;
      if (target && target.closest && (target.tagName === 'VIDEO' || target.closest(players))) {
        event.preventDefault();
        event.stopImmediatePropagation();
        window.__korvessaSetFill(!window.__korvessaFilled);
      }
    }, true);
    var request = Element.prototype.requestFullscreen;
    if (request) Element.prototype.requestFullscreen = function () {
      window.__korvessaSetFill(!window.__korvessaFilled);
      return Promise.resolve();
    };
  }
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && window.__korvessaFilled) window.__korvessaSetFill(false);
  }, true);
  var exit = Document.prototype.exitFullscreen;
  if (exit) Document.prototype.exitFullscreen = function () {
    if (window.__korvessaFilled) {
      window.__korvessaSetFill(false);
      return Promise.resolve();
    }
    return exit.apply(this, arguments);
  };
})();

(function () {
  'use strict';
  if (window.__korvessaTabAudio) return;
  Object.defineProperty(window, '__korvessaTabAudio', { value: true });
  var send = window.__korvessaSend || function () {};
  window.__korvessaTranslate = false;
  var Native = window.AudioContext || window.webkitAudioContext;
  var context = null;
  var hooked = new WeakSet();
  function ensureContext() {
    if (!context && Native) context = new Native();
    return context;
  }
  function base64(floats) {
    var bytes = new Uint8Array(floats.buffer);
    var text = '';
    for (var i = 0; i < bytes.length; i += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }
  function hook(element) {
    if (!window.__korvessaTranslate || !element || hooked.has(element)) return;
    var capture = element.captureStream || element.mozCaptureStream;
    if (!capture) return;
    try {
      var stream = capture.call(element);
      if (!stream.getAudioTracks().length) return;
      var ctx = ensureContext();
      if (!ctx) return;
      hooked.add(element);
      var source = ctx.createMediaStreamSource(stream);
      var processor = ctx.createScriptProcessor(4096, 2, 2);
      var silent = ctx.createGain();
      silent.gain.value = 0;
      source.connect(processor);
      processor.connect(silent);
      silent.connect(ctx.destination);
      processor.onaudioprocess = function (event) {
        if (!window.__korvessaTranslate) return;
        var left = event.inputBuffer.getChannelData(0);
        var right = event.inputBuffer.numberOfChannels > 1 ? event.inputBuffer.getChannelData(1) : left;
        var block = new Float32Array(left.length * 2);
        for (var i = 0; i < left.length; i++) {
          block[2 * i] = left[i];
          block[2 * i + 1] = right[i];
        }
        try { send({ n: 'appAudio', b: { rate: ctx.sampleRate, pcm: base64(block) } }); } catch (e) {}
      };
    } catch (e) {}
  }
  function each(root, visit) {
    var list = root.querySelectorAll('video,audio,*');
    for (var i = 0; i < list.length; i++) {
      var node = list[i];
      if (node.tagName === 'VIDEO' || node.tagName === 'AUDIO') visit(node);
      if (node.shadowRoot) each(node.shadowRoot, visit);
    }
  }
  window.__korvessaApply = function () {
    if (!window.__korvessaTranslate) return;
    var ctx = ensureContext();
    if (ctx && ctx.state === 'suspended') ctx.resume();
    each(document, hook);
  };
  document.addEventListener('play', function (event) {
    var ctx = ensureContext();
    if (ctx && ctx.state === 'suspended') ctx.resume();
    hook(event.target);
  }, true);
  new MutationObserver(function () { window.__korvessaApply(); })
    .observe(document, { childList: true, subtree: true });
})();
