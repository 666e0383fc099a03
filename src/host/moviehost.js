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
  // goes to the launcher as data; the movie gets no reply, as with the old control.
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

  window.kestroHost = {
    load: async function (options) {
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
      return true;
    },
    unload: function () {
      if (player) player.remove();
      player = null;
    },
  };
})();
