// The page bridge: defines `window.qelmar` for pages served by the application.
// Injected by the native side at document start into the top frame of app pages only.
//
//   qelmar.invoke(command, args)      -> Promise<result>, rejects with the error text
//   qelmar.listen(event, handler)     -> Promise<unlisten function>; handler({event, payload})
//   qelmar.app.getVersion()           -> Promise<string>
//   qelmar.updater.check({timeout})   -> Promise<handle | null>
//   qelmar.updater.downloadAndInstall(handle, onProgress), qelmar.updater.close(handle)
//   qelmar.process.relaunch()
//
// Transport: each call posts the JSON text {id, command, args} to the script message channel
// "qelmar"; the native side answers by calling __qelmarBridge.resolve(id, ok, value) and delivers
// events with __qelmarBridge.emit(event, payload), always on the UI thread.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'qelmar')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qelmar;
  if (!channel) return;

  let nextCallId = 1;
  const pending = new Map();
  let nextListenerId = 1;
  const listeners = new Map(); // event name -> Map(listener id -> handler)

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function send(command, args) {
    return new Promise(function (resolve, reject) {
      const id = nextCallId++;
      let message;
      try {
        message = JSON.stringify({
          id: id,
          command: String(command),
          args: args === undefined || args === null ? {} : args,
        });
      } catch (error) {
        reject(errorText(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(message);
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  const internal = Object.freeze({
    resolve: function (id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    emit: function (event, payload) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      for (const handler of Array.from(forEvent.values())) {
        try {
          handler({ event: event, payload: payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('listen: handler must be a function');
    }
    const name = String(event);
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      const forEvent = listeners.get(name);
      if (!forEvent) return;
      forEvent.delete(id);
      if (forEvent.size === 0) listeners.delete(name);
    });
  }

  const qelmar = Object.freeze({
    invoke: function (command, args) {
      return send(command, args);
    },
    listen: listen,
    app: Object.freeze({
      getVersion: function () {
        return send('plugin:app|version', {});
      },
    }),
    updater: Object.freeze({
      check: function (options) {
        return send('plugin:updater|check', options || {});
      },
      downloadAndInstall: function (handle, onProgress) {
        let unlisten = null;
        const progress = typeof onProgress === 'function'
          ? listen('updater://progress', function (event) { onProgress(event.payload); })
              .then(function (stop) { unlisten = stop; })
          : Promise.resolve();
        const done = function () { if (unlisten) unlisten(); };
        return progress
          .then(function () { return send('plugin:updater|download_and_install', { handle: handle }); })
          .then(function (value) { done(); return value; },
                function (error) { done(); throw error; });
      },
      close: function (handle) {
        return send('plugin:updater|close', { handle: handle });
      },
    }),
    process: Object.freeze({
      relaunch: function () {
        return send('plugin:process|relaunch', {});
      },
    }),
  });

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__qelmarBridge', Object.assign({ value: internal }, fixed));
  Object.defineProperty(window, 'qelmar', Object.assign({ value: qelmar }, fixed));
})();
