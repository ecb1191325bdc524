// Injected into every page before its own scripts. Reports to the studio through console lines
// tagged "__KORVESSA__" that carry this page's token; the token lives only in this closure and
// console.log is taken before the page can replace it. Taps the page's sound at 48 kHz: what
// an audio context sends to its speakers, and media elements (same origin, or another site's
// that lets pages read them) and live streams played by them.
(function () {
  'use strict';
  if (window.__korvessaAudio) return;
  Object.defineProperty(window, '__korvessaAudio', { value: true });
  var TOKEN = '__KV_TOKEN__';
  var TAG = '__KORVESSA__';
  var log = Function.prototype.bind.call(console.log, console);
  var stringify = JSON.stringify;
  function send(message) {
    message.k = TOKEN;
    log(TAG + stringify(message));
  }
  Object.defineProperty(window, '__korvessaSend', { value: function (message) {
    if (message && typeof message === 'object') send(Object.assign({}, message));
  } });
  // Element feed popups carry the token in their window name, so a page cannot pass its own
  // popups off as feeds; window.open is taken before the page can replace it.
  var nativeOpen = window.open;
  Object.defineProperty(window, '__korvessaOpenFeed', { value: function (seq, id, width, height) {
    var pop = nativeOpen.call(window, 'about:blank', '__korvessa_feed_' + TOKEN + '_' + (seq | 0) + '_' + String(id),
                              'popup=yes,width=' + (width | 0) + ',height=' + (height | 0));
    // The engine goes down on the second picture of a popup that still holds its first blank
    // document; a blank document loaded into it (same origin, the name kept) paints safely. The
    // caller draws once the popup's address is no longer plain "about:blank".
    try { if (pop) pop.location.replace('about:blank?korvessa-feed'); } catch (e) { /* unreachable popup */ }
    return pop;
  } });

  var Native = window.AudioContext || window.webkitAudioContext;
  if (!Native) return;
  var nativeConnect = AudioNode.prototype.connect;
  var nativeDisconnect = AudioNode.prototype.disconnect;
  var FRAMES = 2048;
  // Stream numbers of this document only: a reloaded page's streams count their blocks from 0
  // again, and must not be taken for the old document's streams, which counted further.
  var streams = Math.floor(Math.random() * 0x100000) * 64;

  function base64(floats) {
    var bytes = new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // One tap per context: what reaches it is reported, and played on unless `silent`.
  function makeTap(context, silent) {
    var id = streams++;
    var sequence = 0;
    var input = context.createGain();
    var processor = context.createScriptProcessor(FRAMES, 2, 2);
    nativeConnect.call(input, processor);
    processor.onaudioprocess = function (event) {
      var left = event.inputBuffer.getChannelData(0);
      var right = event.inputBuffer.numberOfChannels > 1 ? event.inputBuffer.getChannelData(1) : left;
      var out = event.outputBuffer;
      if (!silent) {
        out.getChannelData(0).set(left);
        out.getChannelData(1).set(right);
      }
      var block = new Float32Array(left.length * 2);
      for (var i = 0; i < left.length; i++) {
        block[2 * i] = left[i];
        block[2 * i + 1] = right[i];
      }
      send({ t: 'pcm', c: id, s: sequence++, r: context.sampleRate, d: base64(block) });
    };
    nativeConnect.call(processor, context.destination);
    return input;
  }

  var taps = new WeakMap();
  function tapOf(context) {
    var tap = taps.get(context);
    if (!tap) { tap = makeTap(context, false); taps.set(context, tap); }
    return tap;
  }

  AudioNode.prototype.connect = function (target) {
    if (target instanceof AudioDestinationNode) {
      var args = Array.prototype.slice.call(arguments);
      args[0] = tapOf(target.context);
      return nativeConnect.apply(this, args);
    }
    return nativeConnect.apply(this, arguments);
  };
  AudioNode.prototype.disconnect = function (target) {
    if (target instanceof AudioDestinationNode) {
      var args = Array.prototype.slice.call(arguments);
      args[0] = tapOf(target.context);
      return nativeDisconnect.apply(this, args);
    }
    return nativeDisconnect.apply(this, arguments);
  };

  function Tapped(options) {
    var merged = Object.assign({}, options || {}, { sampleRate: 48000 });
    return Reflect.construct(Native, [merged], new.target || Tapped);
  }
  Tapped.prototype = Native.prototype;
  Object.setPrototypeOf(Tapped, Native);
  window.AudioContext = Tapped;
  if (window.webkitAudioContext) window.webkitAudioContext = Tapped;

  // Media elements play through one shared context of ours.
  var shared = null;
  function sharedContext() {
    if (!shared) shared = new Native({ sampleRate: 48000 });
    if (shared.state === 'suspended') shared.resume();
    return shared;
  }
  var hooked = new WeakSet();
  // Media of another site is heard only when that site lets pages read it: the element is then
  // opened again without credentials at the same spot. Otherwise the studio is told the host.
  var nativeFetch = window.fetch;
  var reopened = new WeakSet();
  function hostOf(source) {
    try { return new URL(source, location.href).host; } catch (e) { return ''; }
  }
  function openReadable(element) {
    var source = element.currentSrc || element.src;
    if (!source || reopened.has(element) || !nativeFetch) return;
    reopened.add(element);
    var unheard = function () { send({ t: 'unheard', h: hostOf(source) }); };
    var stop = typeof AbortController === 'function' ? new AbortController() : null;
    nativeFetch.call(window, source, { mode: 'cors', credentials: 'omit', signal: stop ? stop.signal : undefined })
      .then(function (answer) {
        if (stop) stop.abort();  // only the answer's headers were wanted
        if (!answer.ok || (element.currentSrc || element.src) !== source) throw new Error('unreadable');
        var at = element.currentTime, playing = !element.paused;
        var settle = function (readable) {
          element.removeEventListener('loadedmetadata', ready);
          element.removeEventListener('error', failed);
          try { if (at > 0) element.currentTime = at; } catch (e) {}
          if (playing) { var again = element.play(); if (again && again.catch) again.catch(function () {}); }
          if (!readable) unheard();
        };
        var ready = function () { settle(true); };
        var failed = function () {
          // Refused after all: back to the media as it was, unheard.
          element.removeEventListener('error', failed);
          element.removeAttribute('crossorigin');
          element.addEventListener('loadedmetadata', function back() {
            element.removeEventListener('loadedmetadata', back);
            settle(false);
          });
          element.load();
        };
        element.addEventListener('loadedmetadata', ready);
        element.addEventListener('error', failed);
        element.crossOrigin = 'anonymous';
        element.load();
      })
      .catch(unheard);
  }
  function sameOrigin(element) {
    try {
      var source = element.currentSrc || element.src;
      if (!source || source.indexOf('blob:') === 0 || source.indexOf('data:') === 0) return true;
      return new URL(source, location.href).origin === location.origin;
    } catch (e) { return false; }
  }
  function hook(element) {
    if (hooked.has(element)) return;
    try {
      var context = sharedContext();
      if (element.srcObject && typeof element.srcObject.getAudioTracks === 'function') {
        // A live stream plays through the element itself; the tap only listens.
        if (!element.srcObject.getAudioTracks().length) return;
        hooked.add(element);
        var listener = makeTap(context, true);
        nativeConnect.call(context.createMediaStreamSource(element.srcObject), listener);
        return;
      }
      // Cross-origin media without CORS would play silence once routed: it stays as it is
      // until it is open again as readable media.
      if (!sameOrigin(element) && !element.crossOrigin) { openReadable(element); return; }
      hooked.add(element);
      nativeConnect.call(context.createMediaElementSource(element), tapOf(context));
    } catch (e) {}
  }
  var nativePlay = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    hook(this);
    return nativePlay.apply(this, arguments);
  };
  document.addEventListener('play', function (event) {
    if (event.target instanceof HTMLMediaElement) hook(event.target);
  }, true);
})();
