'use strict';

// The download list of `qvtdl serve`: every rule is the server's; this page shows what the
// event stream says and sends the user's commands.

const $ = (id) => document.getElementById(id);
let csrf = '';
let entries = [];            // the list in its order
const selected = new Set();  // IDs of the books picked in the list
let status = {};
let currentCategory = null;  // the <li> of the category shown in the books pane

const StateClasses = {
  '下载完成': 'completed', '正在下载': 'downloading', '下载错误': 'error',
  '下载未完成': 'unfinished', '不下载': 'held', '列表未下载': 'waiting',
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function showMessage(kind, text) {
  const note = element('div', 'message ' + kind, text);
  $('messages').append(note);
  setTimeout(() => note.remove(), 6000);
}

async function api(path, body) {
  const options = { credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-CSRF-Token'] = csrf;
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (response.status === 401) {
    location.replace('/login');
    throw new Error('请先登录');
  }
  const answer = await response.json().catch(() => ({}));
  for (const message of answer.messages || []) showMessage(message.kind, message.text);
  if (answer.status) showStatus(answer.status);
  if (!response.ok) {
    showMessage('error', answer.error || ('请求失败（' + response.status + '）'));
    throw new Error(answer.error || String(response.status));
  }
  return answer;
}

function clock(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
}

function speedText(running) {
  if (!running || running.pagesPerSecond === undefined) return '';
  const kb = running.bytesPerSecond / 1024;
  const bytes = kb >= 1024 ? (kb / 1024).toFixed(1) + 'MB/秒' : kb.toFixed(0) + 'KB/秒';
  return running.pagesPerSecond.toFixed(1) + '页/秒 ' + bytes;
}

function fillRow(row, entry) {
  const running = status.running && status.running.id === entry.id ? status.running : null;
  const kind = StateClasses[entry.state] || 'waiting';
  row.dataset.id = entry.id;
  row.className = selected.has(entry.id) ? 'selected' : '';
  row.replaceChildren();
  const pick = element('td', 'pick');
  const box = element('input');
  box.type = 'checkbox';
  box.checked = selected.has(entry.id);
  box.setAttribute('aria-label', '选择');
  box.addEventListener('change', () => {
    if (box.checked) selected.add(entry.id); else selected.delete(entry.id);
    row.classList.toggle('selected', box.checked);
  });
  pick.append(box);
  const title = element('td', 'title', entry.title);
  title.title = entry.folder || '';
  if ((kind === 'error' || kind === 'unfinished') && entry.reason)
    title.append(element('span', 'reason', entry.reason));
  const state = element('td', 'state state-' + kind, entry.state);
  const progress = element('td', 'progress');
  const outer = element('div', 'bar-outer');
  const inner = element('div', 'bar-inner');
  const percent = entry.percent === undefined ? null : entry.percent;
  inner.style.width = (percent || 0) + '%';
  const pages = entry.bookPages === undefined ? entry.pages : entry.bookPages;
  outer.append(inner, element('span', 'bar-text',
    (percent === null ? '' : percent + '%  ') + entry.downloaded + '/' + (pages || '?') + ' 页'));
  progress.append(outer);
  const left = running && running.secondsLeft !== undefined ? '剩余 ' + clock(running.secondsLeft) : '';
  row.append(pick, title, element('td', 'author', entry.author), state, progress,
    element('td', 'speed', speedText(running)), element('td', 'left', left));
}

function renderList() {
  const body = $('list-body');
  const rows = entries.map((entry) => {
    const row = element('tr');
    fillRow(row, entry);
    return row;
  });
  body.replaceChildren(...rows);
  $('list-empty').hidden = entries.length > 0;
  for (const id of [...selected])
    if (!entries.some((entry) => entry.id === id)) selected.delete(id);
}

function updateEntries(changed) {
  for (const entry of changed) {
    const index = entries.findIndex((known) => known.id === entry.id);
    if (index < 0) continue;
    entries[index] = entry;
    const row = $('list-body').querySelector('tr[data-id="' + entry.id + '"]');
    if (row) fillRow(row, entry);
  }
}

function showStatus(next) {
  const wasRunning = status.running ? status.running.id : null;
  status = next;
  const left = [];
  if (status.serverWait) left.push('服务器繁忙，' + status.serverWait + ' 秒后重试');
  if (status.pageRetry) left.push(status.pageRetry);
  if (status.saveFailure) left.push(status.saveFailure);
  if (status.catalogue) left.push(status.catalogue);
  $('status-left').textContent = left.join('  ');
  const t = status.totals || {};
  $('status-right').textContent = (status.info ? status.info + '  ' : '') +
    '已完成 ' + (t.booksDone || 0) + '/' + (t.books || 0) + ' 本，' +
    (t.pagesDone || 0) + '/' + (t.pages || 0) + ' 页';
  $('start').disabled = !!status.downloading;
  $('stop').disabled = !status.downloading;
  const mirror = status.mirror || {};
  $('mirror-text').textContent = mirror.text || '';
  $('mirror-all').disabled = !!mirror.running;
  // The running book's speed and time left stand in its row.
  const ids = new Set([wasRunning, status.running ? status.running.id : null]);
  updateEntries(entries.filter((entry) => ids.has(entry.id)));
}

function connectEvents() {
  const source = new EventSource('/api/events');
  source.addEventListener('list', (event) => {
    entries = JSON.parse(event.data).list;
    renderList();
  });
  source.addEventListener('entries', (event) => updateEntries(JSON.parse(event.data).entries));
  source.addEventListener('status', (event) => showStatus(JSON.parse(event.data)));
  source.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    showMessage(message.kind, message.text);
  });
  source.addEventListener('error', () => {
    // Signed out elsewhere or the server restarted: the session says which.
    if (source.readyState === EventSource.CLOSED)
      setTimeout(async () => {
        await api('/api/session').catch(() => {});
        connectEvents();
      }, 3000);
  });
}

function selectedIds() {
  return entries.filter((entry) => selected.has(entry.id)).map((entry) => entry.id);
}

async function listCommand(path) {
  const ids = selectedIds();
  if (ids.length === 0) {
    showMessage('information', '请先在下载列表中选择书籍');
    return;
  }
  await api(path, { ids });
}

async function removeSelected() {
  const ids = selectedIds();
  if (ids.length === 0) {
    showMessage('information', '请先在下载列表中选择书籍');
    return;
  }
  const answer = await api('/api/list/remove', { ids });
  // The list asks before an unfinished book goes; so does the page.
  if (answer.unconfirmed && answer.unconfirmed.length > 0 &&
      window.confirm(answer.questions.join('\n')))
    await api('/api/list/remove', { ids: answer.unconfirmed, confirm: true });
}

function bookItems(container, items, listName) {
  container.replaceChildren(...items.map((book) => {
    const item = element('li', 'book');
    item.dataset.id = book.id;
    const label = element('label');
    const box = element('input');
    box.type = 'checkbox';
    box.name = listName;
    box.value = book.id;
    label.append(box, ' ', book.name, element('span', 'meta', book.author + ' · ' + book.pages + ' 页'));
    item.append(label);
    if (book.listed) item.append(element('span', 'listed', book.listed));
    return item;
  }));
}

async function addChecked(name) {
  const ids = [...document.querySelectorAll('input[name="' + name + '"]:checked')]
    .map((box) => Number(box.value));
  if (ids.length === 0) {
    showMessage('information', '请先勾选要下载的书籍');
    return;
  }
  const answer = await api('/api/list/add', { ids });
  if (answer.added && answer.added.length > 0)
    showMessage('information', '已加入下载列表 ' + answer.added.length + ' 本');
  for (const id of answer.added || []) {
    const box = document.querySelector('input[name="' + name + '"][value="' + id + '"]');
    if (box) {
      box.checked = false;
      box.closest('li').append(element('span', 'listed', '列表未下载'));
    }
  }
}

function categoryItem(category) {
  const item = element('li', 'category');
  item.dataset.id = category.id;
  const name = element('span', 'name', category.name);
  name.tabIndex = 0;
  name.addEventListener('click', () => openCategory(item, false));
  name.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') openCategory(item, false);
  });
  item.append(name);
  return item;
}

async function openCategory(item, refresh) {
  const id = Number(item.dataset.id);
  if (item.classList.contains('open') && !refresh && !item.dataset.books) {
    item.classList.remove('open');
    item.querySelector('ul')?.remove();
    return;
  }
  document.querySelectorAll('.category.current').forEach((node) => node.classList.remove('current'));
  item.classList.add('current');
  currentCategory = item;
  const answer = await api('/api/open', { id, refresh });
  if (answer.books) {
    item.dataset.books = '1';
    $('books-title').textContent = item.querySelector('.name').textContent + '：' + answer.items.length + ' 本书';
    bookItems($('books'), answer.items, 'browse-book');
    return;
  }
  item.querySelector('ul')?.remove();
  const list = element('ul');
  list.append(...answer.items.map(categoryItem));
  item.append(list);
  item.classList.add('open');
}

async function openRoots() {
  const answer = await api('/api/open', { id: 0 });
  $('tree').replaceChildren(...answer.items.map(categoryItem));
}

function showPanel(tab) {
  document.querySelectorAll('.tab').forEach((node) => node.classList.toggle('active', node === tab));
  document.querySelectorAll('.panel').forEach((panel) => { panel.hidden = panel.id !== tab.dataset.panel; });
  if (tab.id === 'tab-browse' && $('tree').children.length === 0) openRoots().catch(() => {});
}

function wire() {
  document.querySelectorAll('.tab').forEach((tab) => tab.addEventListener('click', () => showPanel(tab)));
  const click = (id, handler) => $(id).addEventListener('click', () => handler().catch(() => {}));
  click('start', () => api('/api/list/start', {}));
  click('stop', () => api('/api/list/stop', {}));
  click('start-one', async () => {
    const ids = selectedIds();
    if (ids.length !== 1) {
      showMessage('information', '请在下载列表中选择一本书');
      return;
    }
    await api('/api/list/start-one', { id: ids[0] });
  });
  click('hold', () => listCommand('/api/list/hold'));
  click('release', () => listCommand('/api/list/release'));
  click('remove', removeSelected);
  click('remove-done', () => api('/api/list/remove-done', {}));
  click('add-books', () => addChecked('browse-book'));
  click('add-found', () => addChecked('found-book'));
  click('refresh-category', async () => {
    if (currentCategory) await openCategory(currentCategory, true);
  });
  click('mirror-category', async () => {
    if (currentCategory) await api('/api/mirror', { from: Number(currentCategory.dataset.id), refresh: true });
  });
  click('mirror-all', () => api('/api/mirror', {}));
  click('stop-net', () => api('/api/stop-net', {}));
  click('logout', async () => {
    await api('/api/logout', {});
    location.replace('/login');
  });
  $('pick-all').addEventListener('change', (event) => {
    selected.clear();
    if (event.target.checked) entries.forEach((entry) => selected.add(entry.id));
    renderList();
  });
  $('search-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const query = new URLSearchParams({
      title: $('search-title').value, author: $('search-author').value,
      anywhere: $('search-anywhere').checked ? '1' : '0',
    });
    const answer = await api('/api/search?' + query).catch(() => null);
    if (!answer) return;
    $('found-title').textContent = answer.text;
    bookItems($('found'), answer.items, 'found-book');
  });
  $('direct-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    await api('/api/direct', { title: $('direct-title').value, address: $('direct-address').value })
      .catch(() => {});
  });
}

async function start() {
  wire();
  const session = await api('/api/session');
  csrf = session.csrf;
  $('logout').hidden = !session.password;
  connectEvents();
}

start().catch(() => {});
