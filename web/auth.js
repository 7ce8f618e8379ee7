// Discord sign-in: the sign-in card that covers the page at start until the
// user signs in or continues without, and the profile button at the foot of
// the rail with its small menu (sign-out). Server calls go through the `api`
// function the shell hands in; texts from the server only ever reach the
// page through textContent or attributes.

/** Shown when the signed-in user has no cached avatar (the server answers 404). */
const FALLBACK_AVATAR = '/favicon.png';

// ---------------------------------------------------------------------------
// State: what the page shows for a reply of GET /api/auth/me

/**
 * `user` is true when signed in; `name` and `title` are what the rail's
 * profile button shows (signed out: the offer to sign in).
 * @typedef {{ overlay: boolean, user: boolean, name: string, avatar: string,
 *   title: string, setup: boolean, redirect: string, clientId: string,
 *   configured: boolean }} AuthView
 */

/**
 * Turns the `me` reply into what the page shows: the sign-in card when the
 * user neither signed in nor skipped, the profile button when signed in.
 * @param {object|null} me
 * @param {string} search the page address's query (location.search)
 * @returns {AuthView & { error: string }}
 */
function authView(me, search = '') {
  const m = me || {};
  const signedIn = !!m.loggedIn && !!m.user;
  const name = signedIn ? String(m.user.name || m.user.id || '') : '';
  const configured = m.configured !== false;
  return {
    overlay: !signedIn && !m.skipped,
    user: signedIn,
    // Signed out, the same button offers the sign-in, so it stays reachable
    // after "Ohne Anmeldung fortfahren".
    name: signedIn ? name : 'Anmelden',
    avatar: signedIn && m.avatar ? String(m.avatar) : FALLBACK_AVATAR,
    title: signedIn ? `Angemeldet als ${name}` : 'Mit Discord anmelden',
    setup: !configured,
    redirect: String(m.redirect || ''),
    clientId: String(m.clientId || ''),
    configured,
    error: new URLSearchParams(search).get('login') === 'fail' ? 'Anmeldung fehlgeschlagen.' : '',
  };
}

// ---------------------------------------------------------------------------
// DOM building

function el(tag, props = {}, kids = []) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') n.textContent = v;
    else if (k === 'class') n.className = v;
    else if (k in n) n[k] = v;
    else n.setAttribute(k, v);
  }
  for (const c of kids) n.append(c);
  return n;
}

function logo() {
  const wrap = el('div', { class: 'signin-logo', title: 'Doppelklick: Discord-Anwendung einrichten' });
  wrap.append(el('img', { src: '/logo.png', alt: '', width: 64, height: 64 }));
  return wrap;
}

function avatarImg(cls) {
  const img = el('img', { class: cls, alt: '' });
  // A missing avatar answers 404; the page then shows its own icon.
  img.addEventListener('error', () => { if (img.getAttribute('src') !== FALLBACK_AVATAR) img.src = FALLBACK_AVATAR; });
  return img;
}

function buildCard() {
  const v = {};
  v.logo = logo();
  v.go = el('button', { class: 'primary signin-go', id: 'signinGo', type: 'button', text: 'Mit Discord anmelden' });
  v.redirect = el('input', { id: 'signinRedirect', readOnly: true, 'aria-label': 'Weiterleitungs-URL' });
  v.client = el('input', { id: 'signinClient', placeholder: 'Client-ID', inputMode: 'numeric', autocomplete: 'off', 'aria-label': 'Client-ID' });
  v.save = el('button', { id: 'signinSave', type: 'button', text: 'Speichern' });
  v.setup = el('div', { id: 'signinSetup', class: 'signin-setup', hidden: true }, [
    el('p', { class: 'muted', text: 'Lege einmal im Discord-Entwicklerportal eine Anwendung an und trage unter „OAuth2“ diese Weiterleitungs-URL ein:' }),
    v.redirect,
    el('p', { class: 'muted', text: 'Die Client-ID der Anwendung steht dort unter „OAuth2“.' }),
    el('div', { class: 'signin-row' }, [v.client, v.save]),
  ]);
  v.err = el('p', { id: 'signinErr', class: 'signin-err', role: 'alert' });
  v.skip = el('button', { id: 'signinSkip', class: 'signin-skip', type: 'button', text: 'Ohne Anmeldung fortfahren' });
  v.card = el('div', { class: 'signin-card glass', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'signinTitle' }, [
    v.logo,
    el('h1', { id: 'signinTitle', text: 'VESK Studio' }),
    el('p', { class: 'signin-lead', text: 'Melde dich mit Discord an.' }),
    v.go, v.setup, v.err, v.skip,
  ]);
  // Counts as a modal layer for the rest of the page (client.js, modalOpen)
  // from the start: until the sign-in state is known it may still appear.
  v.overlay = el('div', { id: 'signin', class: 'signin', hidden: true, 'data-modal': '', 'data-modal-pending': '' }, [v.card]);
  return v;
}

function buildUser() {
  const v = {};
  v.btnImg = avatarImg('user-avatar');
  v.btnName = el('span', { class: 'user-name' });
  v.btn = el('button', { id: 'userBtn', class: 'rail-btn user-btn', type: 'button' }, [v.btnImg, v.btnName]);
  v.menuImg = avatarImg('user-menu-avatar');
  v.menuName = el('b');
  v.logout = el('button', { id: 'userLogout', type: 'button', text: 'Abmelden' });
  v.menu = el('div', { id: 'userMenu', class: 'user-menu glass', hidden: true }, [
    el('div', { class: 'user-menu-head' }, [v.menuImg, el('div', {}, [v.menuName, el('div', { class: 'muted', text: 'Angemeldet mit Discord' })])]),
    v.logout,
  ]);
  return v;
}

function drawCard(v, view) {
  v.overlay.hidden = !view.overlay;
  v.redirect.value = view.redirect;
  v.client.value = view.clientId;
  v.setup.hidden = !view.setup;
  v.err.textContent = view.error;
}

function drawUser(v, view) {
  v.btn.classList.toggle('signed-out', !view.user);
  v.btn.title = view.title;
  v.btnName.textContent = view.name;
  v.menuName.textContent = view.name;
  v.btnImg.src = view.avatar;
  v.menuImg.src = view.avatar;
  if (!view.user) v.menu.hidden = true;
}

// ---------------------------------------------------------------------------
// Wiring and server calls

let openCard = () => {}; // set by initAuth once the card exists

/**
 * Builds the sign-in card and the profile button and shows what GET
 * /api/auth/me says. A failing request leaves both hidden.
 * @param {{ api: (path: string, body?: object) => Promise<any>,
 *   toast: (msg: string, isErr?: boolean) => void, rail: HTMLElement,
 *   root?: HTMLElement, location?: Location }} opts
 *   `api` and `toast` are the shell's request and message functions, `rail`
 *   the element that gets the profile button at its end, `root` where the
 *   card goes (document.body).
 * @returns {Promise<AuthView|null>}
 */
async function initAuth({ api, toast, rail, root = document.body, location = window.location }) {
  const card = buildCard();
  const user = buildUser();
  root.append(card.overlay, user.menu);
  rail.append(user.btn);

  let me;
  try {
    me = await api('/api/auth/me');
  } catch {
    card.overlay.removeAttribute('data-modal-pending');
    user.btn.hidden = true;
    return null;
  }
  const view = authView(me, location.search);
  drawCard(card, view);
  drawUser(user, view);
  card.overlay.removeAttribute('data-modal-pending');

  const showErr = (msg) => { card.err.textContent = msg; };
  const ready = () => {
    card.go.disabled = false;
    card.go.textContent = 'Mit Discord anmelden';
  };
  card.logo.addEventListener('dblclick', () => { card.setup.hidden = !card.setup.hidden; });
  card.go.addEventListener('click', async () => {
    if (!view.configured) {
      card.setup.hidden = false;
      showErr('Trage zuerst die Client-ID ein.');
      return;
    }
    card.go.disabled = true;
    card.go.textContent = 'Verbinde mit Discord …';
    showErr('');
    try {
      // The window leaves for Discord only when Discord answers: an app
      // window has no address bar to come back from a browser error page.
      await api('/api/auth/check');
      const r = await api('/api/auth/start');
      location.assign(r.url);
    } catch (e) {
      showErr(e.message);
      ready();
    }
  });
  // Coming back from Discord's page with the browser's Back restores this
  // page as it was left, button still waiting: make it usable again.
  window.addEventListener('pageshow', (e) => { if (e.persisted) ready(); });
  card.save.addEventListener('click', async () => {
    try {
      await api('/api/auth/config', { clientId: card.client.value });
      view.configured = true;
      card.setup.hidden = true;
      showErr('');
    } catch (e) {
      showErr(e.message);
    }
  });
  card.skip.addEventListener('click', async () => {
    try {
      await api('/api/auth/skip', {});
      card.overlay.hidden = true;
    } catch (e) {
      showErr(e.message);
    }
  });

  user.btn.addEventListener('click', () => {
    if (!view.user) {
      openCard();
      return;
    }
    user.menu.hidden = !user.menu.hidden;
    if (!user.menu.hidden) {
      const r = user.btn.getBoundingClientRect();
      user.menu.style.left = `${Math.round(r.right + 10)}px`;
      user.menu.style.bottom = `${Math.round(window.innerHeight - r.bottom)}px`;
    }
  });
  document.addEventListener('pointerdown', (e) => {
    if (!user.menu.hidden && !user.menu.contains(e.target) && !user.btn.contains(e.target)) user.menu.hidden = true;
  });
  user.logout.addEventListener('click', async () => {
    user.logout.disabled = true;
    try {
      await api('/api/auth/logout', {});
      location.reload();
    } catch (e) {
      user.logout.disabled = false;
      toast(e.message, true);
    }
  });
  openCard = () => {
    showErr('');
    ready();
    card.overlay.hidden = false;
    card.go.focus();
  };
  return view;
}

/** Shows the sign-in card again (the rail's button and the online dialog offer it). */
const openSignIn = () => openCard();

export { initAuth, authView, openSignIn, FALLBACK_AVATAR };
