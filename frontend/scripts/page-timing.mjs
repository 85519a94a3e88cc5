// How the interface benchmarks time the page: the page measures itself,
// from an event's timestamp to the first message after the next animation
// frame once the screen shows the outcome, which arrives once that frame is
// painted.

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

// Arms the page: the next event of `type` starts the clock; it stops after
// the first frame painted once `ready()` holds.
export function arm(page, type, readySource) {
  return page.evaluate(
    ([type, readySource]) => {
      const ready = new Function(`return (${readySource})`);
      window.__benchResult = new Promise((resolve) => {
        document.addEventListener(
          type,
          (event) => {
            const start = event.timeStamp;
            const afterPaint = () =>
              requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => resolve(performance.now() - start);
                channel.port2.postMessage(0);
              });
            const check = () => {
              if (ready()) {
                observer.disconnect();
                afterPaint();
                return true;
              }
              return false;
            };
            const observer = new MutationObserver(check);
            observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
            // Svelte applies the change in a microtask after the event.
            queueMicrotask(() => queueMicrotask(check));
          },
          { capture: true, once: true },
        );
      });
    },
    [type, readySource],
  );
}

export const result = (page) => page.evaluate(() => window.__benchResult);
