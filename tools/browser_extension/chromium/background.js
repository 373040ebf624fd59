// The clip road of the extension: a pairing from the native-messaging host,
// then requests to the loopback clip service signed with its key.
'use strict';

const HOST = 'app.varo.clip';
const PROTOCOL = 1;
const LABEL = 'varo-clip-v1';

function hex(bytes) {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

function unhex(text) {
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16);
  return out;
}

function randomHex(n) {
  return hex(crypto.getRandomValues(new Uint8Array(n)));
}

async function sha256Hex(bytes) {
  return hex(await crypto.subtle.digest('SHA-256', bytes));
}

// Each segment as a 32-bit big-endian length and its bytes, after an
// optional label.
function lengthPrefixed(label, segments) {
  const enc = new TextEncoder();
  const parts = label ? [enc.encode(label)] : [];
  for (const s of segments) {
    const b = enc.encode(s);
    const len = new Uint8Array(4);
    new DataView(len.buffer).setUint32(0, b.length, false);
    parts.push(len, b);
  }
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

async function pairing(fresh) {
  if (!fresh) {
    const kept = (await chrome.storage.local.get('pairing')).pairing;
    if (kept) return kept;
  }
  const answer = await chrome.runtime.sendNativeMessage(HOST, {
    type: 'claim',
    browser: navigator.userAgent.includes('Edg/') ? 'edge' : 'chrome',
    protocol: PROTOCOL,
  });
  if (!answer || answer.error) throw new Error('没连上本机 varo：' + (answer ? answer.error : 'no answer'));
  await chrome.storage.local.set({pairing: answer});
  return answer;
}

// The role word the service signs its hello proof with.
const PROOF_ROLE = 'server';

// Asks the service on the pairing's port who it is. True when it speaks our
// protocol and proves it holds the pairing's key; false when it does not
// know the pairing (or nothing answers there).
async function helloProves(p) {
  const nonce = randomHex(16);
  let res;
  try {
    res = await fetch(`http://127.0.0.1:${p.port}/clip/hello`, {
      method: 'POST',
      headers: {'content-type': 'application/json', 'x-varo-clip': String(PROTOCOL)},
      body: JSON.stringify({pairing_id: p.pairing_id, nonce}),
    });
  } catch (e) {
    return false;  // no service on that port any more: a fresh pairing names the current one
  }
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error((answer.error && answer.error.message) || `HTTP ${res.status}`);
  if (answer.protocol !== PROTOCOL)
    throw new Error('本机 varo 的收藏协议版本和这个扩展的不一样，请把两边都更新到最新');
  if (typeof answer.proof !== 'string' || typeof answer.instance !== 'string') return false;
  const key = await crypto.subtle.importKey('raw', unhex(p.key), {name: 'HMAC', hash: 'SHA-256'}, false, [
    'sign',
  ]);
  const want =
      hex(await crypto.subtle.sign('HMAC', key, lengthPrefixed('', [PROOF_ROLE, nonce, answer.instance])));
  return want === answer.proof;
}

// A pairing the running service has proved it knows: the kept one, or a
// freshly claimed one when the kept one is unknown there.
async function provenPairing() {
  let p = await pairing(false);
  if (await helloProves(p)) return p;
  p = await pairing(true);
  if (await helloProves(p)) return p;
  throw new Error('本机 varo 认不出刚拿到的配对，请重启 varo 后再试');
}

async function signedFetch(p, method, path, bodyText) {
  const body = new TextEncoder().encode(bodyText || '');
  const id = randomHex(16);
  const ts = String(Math.floor(Date.now() / 1000));
  const key = await crypto.subtle.importKey('raw', unhex(p.key), {name: 'HMAC', hash: 'SHA-256'}, false, [
    'sign',
  ]);
  const sig = hex(await crypto.subtle.sign(
      'HMAC', key, lengthPrefixed(LABEL, [method, path, id, ts, await sha256Hex(body)])));
  const headers = {
    'x-varo-clip': String(PROTOCOL),
    'x-varo-clip-id': id,
    'x-varo-clip-ts': ts,
    'x-varo-clip-sig': sig,
    'x-varo-clip-pairing': p.pairing_id,
  };
  if (method === 'POST') headers['content-type'] = 'application/json';
  return fetch(
      `http://127.0.0.1:${p.port}${path}`, {method, headers, body: method === 'POST' ? body : undefined});
}

async function pageHtml(tabId) {
  const [r] = await chrome.scripting.executeScript({
    target: {tabId},
    func: () => '<!DOCTYPE html>\n' + document.documentElement.outerHTML,
  });
  return r.result;
}

// Resolves once the tab has finished loading (at most 15 s).
function loaded(tabId) {
  return new Promise((resolve) => {
    const done = () => {
      chrome.tabs.onUpdated.removeListener(listener);
      clearTimeout(timer);
      resolve();
    };
    const listener = (id, change) => {
      if (id === tabId && change.status === 'complete') done();
    };
    const timer = setTimeout(done, 15000);
    chrome.tabs.onUpdated.addListener(listener);
    chrome.tabs.get(tabId).then((t) => t.status === 'complete' && done(), done);
  });
}

// The answer of a signed request, or its error message.
async function answerOf(res) {
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error((answer.error && answer.error.message) || `HTTP ${res.status}`);
  return answer;
}

// The library's folders a page may go into, and the one used last:
// {folders: [{id, name}], last: id or null}.
async function listFolders() {
  let p = await provenPairing();
  let res = await signedFetch(p, 'GET', '/clip/folders');
  if (res.status === 401) {
    p = await pairing(true);
    res = await signedFetch(p, 'GET', '/clip/folders');
  }
  return answerOf(res);
}

// Saves the tab showing `url` (the active tab when none is given) into the
// folder `folderId` (the documents folder itself when none is given).
async function saveTab(url, folderId) {
  const tabs =
      url ? await chrome.tabs.query({}) : await chrome.tabs.query({active: true, currentWindow: true});
  let tab = url ? tabs.find((t) => t.url === url || t.pendingUrl === url) : tabs[0];
  if (!tab) throw new Error('找不到要收藏的页面');
  if (tab.status !== 'complete') {
    await loaded(tab.id);
    tab = await chrome.tabs.get(tab.id);
  }
  const body =
      JSON.stringify({url: tab.url, html: await pageHtml(tab.id), folder_id: folderId || null, accepts: []});
  let p = await provenPairing();
  let res = await signedFetch(p, 'POST', '/clip/save', body);
  if (res.status === 401) {
    // The pairing was revoked or the store was reset: claim a new one once.
    p = await pairing(true);
    res = await signedFetch(p, 'POST', '/clip/save', body);
  }
  return answerOf(res);
}

chrome.runtime.onMessage.addListener((message, _sender, reply) => {
  if (!message) return false;
  let work;
  if (message.type === 'save')
    work = saveTab(message.url, message.folder_id).then((saved) => ({ok: true, saved}));
  else if (message.type === 'folders')
    work = listFolders().then((listed) => ({ok: true, listed}));
  else
    return false;
  work.then(reply, (e) => reply({ok: false, error: String(e.message || e)}));
  return true;
});
