// The login form hands the launcher the game address by navigating to "app:00loadgame?"
// followed by it; the launcher cancels that navigation and opens the game window. The
// password never leaves this page: the demo game only gets the account and a ticket.
(function () {
  'use strict';

  const tour = new URLSearchParams(location.search).get('tour') === '1';
  const form = document.getElementById('login-form');
  const account = document.getElementById('account');
  const password = document.getElementById('password');
  const server = document.getElementById('server');
  const remember = document.getElementById('remember');
  const message = document.getElementById('message');

  function ticket() {
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function gameUrl() {
    const url = new URL('/game/index.html', location.origin);
    url.searchParams.set('server', server.value);
    url.searchParams.set('account', account.value.trim());
    url.searchParams.set('ticket', ticket());
    if (tour)
      url.searchParams.set('tour', '1');
    return url.href;
  }

  try {
    account.value = localStorage.getItem('kestro.demo.account') || '';
  } catch (e) { /* storage off: start empty */ }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    if (!account.value.trim()) {
      message.textContent = '请输入游戏账号';
      account.focus();
      return;
    }
    if (!password.value) {
      message.textContent = '请输入密码';
      password.focus();
      return;
    }
    try {
      if (remember.checked)
        localStorage.setItem('kestro.demo.account', account.value.trim());
      else
        localStorage.removeItem('kestro.demo.account');
    } catch (e) { /* storage off: nothing remembered */ }
    message.textContent = '';
    document.getElementById('login').disabled = true;
    location.href = 'app:00loadgame?' + gameUrl();
  });

  // The headless demo logs in by itself once; the game clears the way back with its flag.
  let tourDone = false;
  try {
    tourDone = localStorage.getItem('kestro.demo.tourDone') === '1';
  } catch (e) { /* no storage: run the tour */ }
  if (tour && !tourDone) {
    account.value = account.value || 'demo';
    password.value = 'demo-password';
    setTimeout(() => form.requestSubmit(), 4000);
  }
})();
