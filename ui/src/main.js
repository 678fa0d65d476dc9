const root = document.getElementById('app');
if (!root) throw new Error('App root not found');
root.innerHTML = '<div class="app-shell"><p>Qelmar管理器</p></div>';
