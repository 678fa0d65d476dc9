// A fake `window.qelmar` for the controller tests: commands answer from `answers` (a value, or a
// function of the arguments that may return a promise); an Error instance as answer rejects with
// its message. Calls are recorded; `emit` delivers an "install-task-updated" payload.
export function installBridge(window, answers) {
  const calls = [];
  const listeners = [];
  window.qelmar = {
    async invoke(command, args) {
      calls.push([command, structuredClone(args)]);
      let answer = answers[command];
      if (typeof answer === 'function') answer = await answer(args);
      if (answer instanceof Error) throw answer.message;
      if (answer === undefined) throw `unknown command ${command}`;
      return structuredClone(answer);
    },
    listen(_event, handler) {
      listeners.push(handler);
      return Promise.resolve(() => {});
    },
    app: { getVersion: () => Promise.reject('no version') },
  };
  return {
    calls,
    commands: () => calls.map(([command]) => command),
    emit: (payload) => listeners.forEach((h) => h({ payload })),
  };
}
