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

// Arms the page for typing: for every key that changes a text (an `input`
// event), the page's work for it, from the key to the change laid out plus
// the frame that shows it (from that frame's first animation-frame callback
// to the first message after it is painted), and the latency from the key to
// that message. The work leaves out the wait for the display's next frame
// between the two, which no page can shorten. The change is laid out once the
// input event's listeners and the microtasks they queued have run (the
// editor's mutation observer, the interface's reactive updates).
export function armKeystrokes(page) {
  return page.evaluate(() => {
    window.__keys = [];
    if (window.__keysArmed) return;
    window.__keysArmed = true;
    let t0 = 0;
    let frameStart = 0;
    window.addEventListener(
      "keydown",
      () => {
        t0 = performance.now();
        // Asked before anything the key asks for: runs first in that frame.
        requestAnimationFrame(() => (frameStart = performance.now()));
      },
      { capture: true },
    );
    window.addEventListener("input", () =>
      queueMicrotask(() => {
        void document.body.offsetHeight;
        const handled = performance.now() - t0;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            const now = performance.now();
            window.__keys.push({ work: handled + now - frameStart, latency: now - t0 });
          };
          channel.port2.postMessage(0);
        });
      }),
    );
  });
}

// The keystrokes recorded since the page was armed or last asked.
export const keystrokes = (page) =>
  page.evaluate(() => {
    const keys = window.__keys;
    window.__keys = [];
    return keys;
  });
