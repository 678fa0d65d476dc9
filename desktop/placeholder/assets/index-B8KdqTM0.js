// Stand-in page used until the real page is built from ui/: shows that the native bridge answers.
const root = document.getElementById('app');
const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#039;' })[c]);

function show(lines, danger) {
  root.innerHTML =
    '<main class="placeholder"><div><img src="/brand-logo.png" alt="" />' +
    '<h1>Qelmar管理器</h1>' +
    lines.map((line) => `<p class="status${danger ? ' is-danger' : ''}">${escape(line)}</p>`).join('') +
    '</div></main>';
}

async function start() {
  if (!window.qelmar) {
    show(['预览数据 · 桌面桥接未连接'], true);
    return;
  }
  try {
    const [version, health] = await Promise.all([
      window.qelmar.app.getVersion(),
      window.qelmar.invoke('health'),
    ]);
    show([`版本 ${version}`, `桌面桥接：${health}`], false);
  } catch (error) {
    show([`桌面桥接加载失败：${error}`], true);
  }
}

start();
