// A happy-dom window installed as the global DOM for tests of views and the controller.
import { Window } from 'happy-dom';

export function installDom() {
  const window = new Window({ url: 'http://localhost/' });
  window.document.body.innerHTML = '<div id="app"></div>';
  const saved = { window: globalThis.window, document: globalThis.document };
  globalThis.window = window;
  globalThis.document = window.document;
  return {
    window,
    document: window.document,
    root: window.document.getElementById('app'),
    async close() {
      await window.happyDOM.close();
      globalThis.window = saved.window;
      globalThis.document = saved.document;
    },
  };
}

// Parses markup into a detached container.
export function parse(dom, html) {
  const box = dom.document.createElement('div');
  box.innerHTML = html;
  return box;
}
