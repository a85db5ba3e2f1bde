'use strict';

document.getElementById('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const error = document.getElementById('login-error');
  error.textContent = '';
  try {
    const response = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ password: document.getElementById('password').value }),
    });
    if (response.ok) {
      location.replace('/');
      return;
    }
    const answer = await response.json().catch(() => ({}));
    error.textContent = answer.error || ('登录失败（' + response.status + '）');
  } catch (e) {
    error.textContent = '无法连接服务器';
  }
});
