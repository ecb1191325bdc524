// The mirror page never plays sound: every media element, in the document and in shadow roots,
// is muted now and after every change.
(function () {
  'use strict';
  if (window.__korvessaMirrorMute) return;
  Object.defineProperty(window, '__korvessaMirrorMute', { value: true });
  function muteAll(root) {
    var list = root.querySelectorAll('*');
    for (var i = 0; i < list.length; i++) {
      var node = list[i];
      if ((node.tagName === 'VIDEO' || node.tagName === 'AUDIO') && !node.muted) node.muted = true;
      if (node.shadowRoot) muteAll(node.shadowRoot);
    }
  }
  function start() {
    muteAll(document);
    new MutationObserver(function () { muteAll(document); })
      .observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['muted'] });
  }
  if (document.documentElement) start();
  else document.addEventListener('DOMContentLoaded', start);
})();
