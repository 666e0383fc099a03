// The page that hosts the movie player. The launcher reaches it through window.kestro
// (injected by the host) and window.kestroHost.load(); it answers movie calls through
// window.kestroMovie.
"use strict";

window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
  publicPath: "/player/",
  autoplay: "on",
  unmuteOverlay: "hidden",
  splashScreen: false,
  contextMenu: "off",
  // fscommand and ExternalInterface reach the host only with script access.
  allowScriptAccess: true,
  warnOnUnsupportedContent: false,
  showSwfDownload: false,
  polyfills: false,
  logLevel: "error",
};

(function () {
  let player = null;

  // The player's ExternalInterface.call ends here (see the host's build step): the call
  // goes to the launcher as data; the movie gets no reply (the call returns null).
  window.__kestroExternalCall = function (name, args) {
    if (window.kestro) window.kestro.externalCall(String(name), Array.from(args || []));
    return null;
  };

  // Movie callbacks registered with ExternalInterface.addCallback, by name.
  window.kestroMovie = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== "string" || !player) return undefined;
      return function () {
        return player.ruffle().callExternalInterface(name, ...arguments);
      };
    },
  });

  // The player ticks on animation frames while its page is visible and from a worker
  // while hidden, switching on "visibilitychange" only. A player made in a hidden page (the
  // login's hidden movie) would wait for frames that never come: once it plays, the state
  // is announced to it. A page hidden before the movie started and shown later would come
  // back paused: it is resumed.
  function announceHidden(p) {
    if (p !== player || !document.hidden) return;
    if (p.ruffle().isPlaying) document.dispatchEvent(new Event("visibilitychange"));
    else setTimeout(function () { announceHidden(p); }, 20);
  }
  document.addEventListener("visibilitychange", function () {
    if (player && !document.hidden && !player.ruffle().isPlaying) player.ruffle().resume();
  });

  window.kestroHost = {
    load: async function (options) {
      // The bridge can be up before the player's script has run.
      if (document.readyState !== "complete")
        await new Promise(function (resolve) { window.addEventListener("load", resolve, { once: true }); });
      const response = await fetch(options.movie);
      if (!response.ok) return false;
      const data = await response.arrayBuffer();
      if (player) player.remove();
      player = window.RufflePlayer.newest().createPlayer();
      player.id = "player";
      player.onFSCommand = function (command, args) {
        if (window.kestro) window.kestro.fsCommand(String(command), String(args));
        return true;
      };
      document.body.appendChild(player);
      await player.ruffle().load({
        data: data,
        swfFileName: options.url,
        base: options.base,
        wmode: options.wmode,
        allowScriptAccess: true,
      });
      if (document.hidden) announceHidden(player);
      return true;
    },
    unload: function () {
      if (player) player.remove();
      player = null;
    },
  };
})();
