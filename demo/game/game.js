// 星落云海: a small canvas game that shows what a game page can ask of the launcher through
// the page bridge. Requests go out as external-interface texts through
// window.kestro.flashCall / fsCommand once the launcher has raised "kestroready"; the
// launcher calls back into window.kestroMovie[name]. Outside the launcher the game still
// plays and the panel says the launcher is absent.
(function () {
  'use strict';

  const params = new URLSearchParams(location.search);
  const tour = params.get('tour') === '1';
  const serverNames = { 1: '一区 · 风起云涌', 2: '二区 · 岚山夜雨' };
  const serverName = serverNames[params.get('server')] || serverNames[1];
  const gameVersion = '1.0.3';

  // ---- Bridge -----------------------------------------------------------------------------

  const logList = document.getElementById('log');
  function log(text) {
    const item = document.createElement('li');
    const now = new Date();
    item.textContent = now.toTimeString().slice(0, 8) + ' ' + text;
    logList.prepend(item);
    while (logList.children.length > 40)
      logList.lastChild.remove();
  }

  function invokeText(name, argument) {
    const args = argument === undefined ? '' : '<string>' + argument + '</string>';
    return '<invoke name="' + name + '" returntype="xml"><arguments>' + args + '</arguments></invoke>';
  }

  const bridgeState = document.getElementById('bridge-state');
  let bridge = null;

  function flashCall(name, argument) {
    if (!bridge) {
      log('未在启动器中运行，无法发送 ' + name);
      return false;
    }
    bridge.flashCall(invokeText(name, argument));
    log('→ ' + name + (argument === undefined ? '' : ' ' + argument));
    return true;
  }

  function fsCommand(command, args) {
    if (!bridge) {
      log('未在启动器中运行，无法发送 ' + command);
      return false;
    }
    bridge.fsCommand(command, args);
    log('→ FSCommand ' + command);
    return true;
  }

  function onBridgeReady() {
    if (bridge || !window.kestro)
      return;
    bridge = window.kestro;
    bridgeState.textContent = '已连接启动器';
    bridgeState.className = 'on';
    log('启动器已就绪');
    setTitle();
    flashCall('SetVerText', gameVersion);
    syncClock();
    if (tour)
      runTour();
  }

  // ---- What the launcher may call ---------------------------------------------------------

  const labels = {
    Stage3D: '渲染', NoteBook: '笔记本', Memory: '内存 (MB)', CPU: '处理器',
  };
  function labelOf(key) {
    if (labels[key])
      return labels[key];
    const m = /^(Display|GPUVersion|GPUDate)_(\d+)$/.exec(key);
    if (!m)
      return key;
    const n = Number(m[2]) + 1;
    return { Display: '显卡 ' + n, GPUVersion: '显卡 ' + n + ' 驱动', GPUDate: '显卡 ' + n + ' 日期' }[m[1]];
  }

  // The report is "key|value|key|value…"; it arrives as data and is shown as text only.
  function showReport(text) {
    let body = String(text);
    const open = body.indexOf('<string>');
    if (open >= 0) {
      body = body.slice(open + 8);
      const close = body.indexOf('</string>');
      body = close >= 0 ? body.slice(0, close) : body;
    }
    const table = document.getElementById('report');
    table.replaceChildren();
    const parts = body.split('|');
    for (let i = 0; i + 1 < parts.length; i += 2) {
      const row = table.insertRow();
      row.insertCell().textContent = labelOf(parts[i]);
      row.insertCell().textContent = parts[i + 1] || '—';
    }
    if (!table.rows.length)
      table.insertRow().insertCell().textContent = body || '（空）';
    log('← GetUserData');
    if (tour)
      tourReportShown();
  }

  window.kestroMovie = {
    GetUserData: showReport,
    PopSetPanel: function () {
      log('← PopSetPanel');
      document.getElementById('settings').hidden = false;
    },
    SetSoundOn: function () {
      log('← SetSoundOn');
      setSound(true, false);
    },
    SetSoundOff: function () {
      log('← SetSoundOff');
      setSound(false, false);
    },
    // Asked before the window closes; "\n" stands for a line break in the reply.
    getUnfinishedInfo: function () {
      return game.running ? '本局尚未结束\\n当前得分 ' + game.score : '';
    },
  };

  // ---- Panel actions ----------------------------------------------------------------------

  const commandNames = ['IsDesktop', 'ExitGameToLogin', 'WindowReturn', 'SetSoundBtnOn', 'SetSoundBtnOff',
    'SetTitleText', 'SetVerText', 'SyncDesktopTimer', 'AddUserData'];

  // The launcher finds commands by name anywhere in the request, so a title must not carry one.
  function safeAccount() {
    const account = (params.get('account') || '').replace(/[^0-9A-Za-z_\u4e00-\u9fff]/g, '').slice(0, 16);
    return commandNames.some((name) => account.includes(name)) ? '' : account;
  }

  function setTitle() {
    const account = safeAccount();
    flashCall('SetTitleText', '岚歌 - ' + serverName + (account ? ' - ' + account : ''));
  }

  function secondsOfDay(date) {
    return date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds();
  }

  function syncClock() {
    flashCall('SyncDesktopTimer', String(secondsOfDay(new Date())));
  }

  let soundOn = true;
  const soundButton = document.getElementById('sound-button');
  // tell: whether the launcher's sound button should follow (not when it asked us).
  function setSound(on, tell) {
    soundOn = on;
    soundButton.textContent = on ? '音效：开' : '音效：关';
    document.getElementById('set-sound').checked = on;
    if (tell)
      flashCall(on ? 'SetSoundBtnOn' : 'SetSoundBtnOff');
  }

  function leaveToLogin() {
    try {
      localStorage.setItem('kestro.demo.tourDone', '1');
    } catch (e) { /* no storage */ }
    flashCall('ExitGameToLogin');
  }

  const actions = {
    title: setTitle,
    version: () => flashCall('SetVerText', gameVersion),
    clock: syncClock,
    sound: () => setSound(!soundOn, true),
    report: () => fsCommand('AddUserData', ''),
    login: leaveToLogin,
    quit: () => flashCall('WindowReturn'),
  };
  document.querySelectorAll('#panel button[data-action]').forEach((button) => {
    button.addEventListener('click', () => actions[button.dataset.action]());
  });
  document.getElementById('set-sound').addEventListener('change', (e) => setSound(e.target.checked, true));
  document.getElementById('settings-close').addEventListener('click', () => {
    document.getElementById('settings').hidden = true;
  });

  // ---- The headless demo's tour -----------------------------------------------------------

  function runTour() {
    const steps = [
      [1500, () => flashCall('SetSoundBtnOff')],
      [1500, () => flashCall('SetSoundBtnOn')],
      [1000, () => fsCommand('AddUserData', '')],
    ];
    let delay = 0;
    for (const [wait, step] of steps) {
      delay += wait;
      setTimeout(step, delay);
    }
  }

  let tourLeaving = false;
  function tourReportShown() {
    if (tourLeaving)
      return;
    tourLeaving = true;
    // Tells the headless demo (through the server's log) that the report is on screen, so
    // its photograph is taken before the tour leaves the game.
    fetch('/game/game.css?report-shown', { cache: 'no-store' }).catch(() => {});
    setTimeout(leaveToLogin, 4000);
  }

  // ---- The game ---------------------------------------------------------------------------

  const canvas = document.getElementById('canvas');
  const ctx = canvas.getContext('2d');
  const game = { running: false, score: 0, lives: 3, level: 1, orbs: [], boatX: 0.5, keys: {}, last: 0 };
  const stars = Array.from({ length: 90 }, () => ({ x: Math.random(), y: Math.random(), r: Math.random() * 1.4 + 0.3 }));
  let audio = null;

  document.getElementById('server-name').textContent = serverName;

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.floor(canvas.clientWidth * ratio));
    canvas.height = Math.max(1, Math.floor(canvas.clientHeight * ratio));
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
  window.addEventListener('resize', resize);

  function beep(frequency) {
    if (!soundOn)
      return;
    try {
      audio = audio || new AudioContext();
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0.08, audio.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.25);
      osc.connect(gain).connect(audio.destination);
      osc.start();
      osc.stop(audio.currentTime + 0.25);
    } catch (e) { /* no audio device: play silently */ }
  }

  function updateHud() {
    document.getElementById('score').textContent = game.score;
    document.getElementById('lives').textContent = '♥'.repeat(game.lives) || '—';
    document.getElementById('level').textContent = game.level;
  }

  function start() {
    Object.assign(game, { running: true, score: 0, lives: 3, level: 1, orbs: [] });
    document.getElementById('overlay').hidden = true;
    updateHud();
  }

  function gameOver() {
    game.running = false;
    const overlay = document.getElementById('overlay');
    overlay.querySelector('h1').textContent = '本局结束';
    overlay.querySelector('p').textContent = '最终得分 ' + game.score + '，再接再厉！';
    document.getElementById('start').textContent = '再来一局（空格）';
    overlay.hidden = false;
  }

  function spawn(width) {
    const roll = Math.random();
    const kind = roll < 0.12 ? 'gold' : roll < 0.32 ? 'storm' : 'jade';
    game.orbs.push({ kind, x: 20 + Math.random() * (width - 40), y: -20, vy: 60 + Math.random() * 40 + game.level * 18 });
  }

  function step(dt, width, height) {
    const speed = 520;
    if (game.keys.ArrowLeft || game.keys.a)
      game.boatX -= (speed * dt) / width;
    if (game.keys.ArrowRight || game.keys.d)
      game.boatX += (speed * dt) / width;
    if (tour) {
      const target = game.orbs.filter((o) => o.kind !== 'storm').sort((a, b) => b.y - a.y)[0];
      if (target)
        game.boatX += Math.max(-1, Math.min(1, target.x / width - game.boatX)) * dt * 6;
    }
    game.boatX = Math.min(0.97, Math.max(0.03, game.boatX));
    if (Math.random() < dt * (1.2 + game.level * 0.35))
      spawn(width);
    const boatX = game.boatX * width;
    const boatY = height - 46;
    for (const orb of game.orbs) {
      orb.y += orb.vy * dt;
      if (!orb.gone && orb.y > boatY - 12 && orb.y < boatY + 14 && Math.abs(orb.x - boatX) < 46) {
        orb.gone = true;
        if (orb.kind === 'storm') {
          game.lives -= 1;
          beep(140);
        } else {
          game.score += orb.kind === 'gold' ? 30 : 10;
          beep(orb.kind === 'gold' ? 880 : 660);
        }
      }
    }
    game.orbs = game.orbs.filter((o) => !o.gone && o.y < height + 30);
    game.level = 1 + Math.floor(game.score / 150);
    updateHud();
    if (game.lives <= 0)
      gameOver();
  }

  function draw(width, height, time) {
    const sky = ctx.createLinearGradient(0, 0, 0, height);
    sky.addColorStop(0, '#1d1524');
    sky.addColorStop(0.6, '#42333b');
    sky.addColorStop(1, '#6b5163');
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, width, height);
    if (document.getElementById('set-stars').checked) {
      for (const s of stars) {
        ctx.globalAlpha = 0.4 + 0.6 * Math.abs(Math.sin(time / 900 + s.x * 40));
        ctx.fillStyle = '#fff1b8';
        ctx.beginPath();
        ctx.arc(s.x * width, s.y * height * 0.7, s.r, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.globalAlpha = 1;
    }
    // Ridges and the sea of clouds.
    ctx.fillStyle = '#2a7f6c';
    ctx.beginPath();
    const ridge = (x) => height * 0.7 + Math.sin(x / 140) * 40 + Math.sin(x / 57) * 12;
    ctx.moveTo(0, ridge(0));
    for (let x = 40; x < width; x += 40)
      ctx.lineTo(x, ridge(x));
    ctx.lineTo(width, ridge(width));
    ctx.lineTo(width, height);
    ctx.lineTo(0, height);
    ctx.fill();
    ctx.fillStyle = 'rgba(223, 255, 192, 0.16)';
    for (let i = 0; i < 3; ++i) {
      ctx.beginPath();
      const y = height - 60 + i * 16;
      ctx.moveTo(0, y);
      for (let x = 0; x <= width; x += 20)
        ctx.lineTo(x, y + Math.sin(x / 60 + time / 700 + i) * 6);
      ctx.lineTo(width, height);
      ctx.lineTo(0, height);
      ctx.fill();
    }
    const colors = { jade: ['#dfffc0', '#5fd3b0'], gold: ['#fff1b8', '#e8c46a'], storm: ['#f3a48e', '#5b1f2a'] };
    for (const orb of game.orbs) {
      const [inner, outer] = colors[orb.kind];
      const glow = ctx.createRadialGradient(orb.x, orb.y, 2, orb.x, orb.y, 16);
      glow.addColorStop(0, inner);
      glow.addColorStop(1, outer);
      ctx.fillStyle = glow;
      ctx.beginPath();
      ctx.arc(orb.x, orb.y, orb.kind === 'gold' ? 11 : 13, 0, Math.PI * 2);
      ctx.fill();
    }
    // The lantern boat.
    const bx = game.boatX * width;
    const by = height - 46;
    ctx.fillStyle = '#e8c46a';
    ctx.beginPath();
    ctx.moveTo(bx - 46, by);
    ctx.quadraticCurveTo(bx, by + 26, bx + 46, by);
    ctx.closePath();
    ctx.fill();
    ctx.fillStyle = '#fff1b8';
    ctx.fillRect(bx - 2, by - 26, 4, 26);
    ctx.beginPath();
    ctx.arc(bx, by - 30, 7, 0, Math.PI * 2);
    ctx.fill();
  }

  function frame(time) {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const dt = Math.min(0.05, (time - (game.last || time)) / 1000);
    game.last = time;
    if (game.running)
      step(dt, width, height);
    draw(width, height, time);
    requestAnimationFrame(frame);
  }

  canvas.addEventListener('mousemove', (e) => {
    game.boatX = e.offsetX / canvas.clientWidth;
  });
  window.addEventListener('keydown', (e) => {
    game.keys[e.key] = true;
    if (e.key === ' ' && !game.running) {
      e.preventDefault();
      start();
    }
  });
  window.addEventListener('keyup', (e) => {
    game.keys[e.key] = false;
  });
  document.getElementById('start').addEventListener('click', start);

  resize();
  updateHud();
  requestAnimationFrame(frame);
  if (tour)
    setTimeout(start, 300);

  if (window.kestro)
    onBridgeReady();
  else
    window.addEventListener('kestroready', onBridgeReady);
  setTimeout(() => {
    if (!bridge)
      bridgeState.textContent = '未在启动器中运行：游戏可玩，启动器功能不可用';
  }, 3000);
})();
