/*
 * Keeps the JavaScript that joins the page to the shell as one string constant and hands out a
 * view of it. Bridge calls and window calls both pass through `send`, which posts a message and
 * turns the reply text into a value or a rejected Promise. The drag listener posts its start
 * message straight to the same channel and ignores the outcome.
 */
#include "desktop/page_script.hpp"

namespace morvane::desktop {
namespace {

// One function run at once, so its helpers stay out of the page's global scope. It returns early
// when window.morvane exists, so a second run adds no second mousedown listener. `call` with
// undefined arguments sends "[]". A press with detail 1 starts a drag and 2 toggles maximise; a
// third quick press does neither.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.morvane;
  if (!channel || window.morvane) return;

  // The shell fails a message with the bare error text; callers expect an
  // Error carrying exactly that text.
  const asError = (reason) =>
      reason instanceof Error ? reason : new Error(String(reason));
  // An answer that is not JSON text (an empty one included) rejects: a
  // failed call never passes for a result.
  const parse = (text) => {
    if (typeof text !== 'string' || text === '') throw new Error('bridge answer empty');
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new Error('bridge answer is not JSON');
    }
  };
  const send = (message) =>
      channel.postMessage(message).then(parse, (reason) => {
        throw asError(reason);
      });

  const call = (method, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? [] : args);
    } catch (e) {
      return Promise.reject(new Error('cannot encode the arguments: ' + asError(e).message));
    }
    return send({kind: 'call', method: String(method), args: String(text)});
  };
  const windowCall = (method) => () => send({kind: 'window', method, args: '[]'});

  Object.defineProperty(window, 'morvane', {
    value: Object.freeze({
      call,
      window: Object.freeze({
        Environment: windowCall('Environment'),
        WindowIsFullscreen: windowCall('WindowIsFullscreen'),
        WindowMinimise: windowCall('WindowMinimise'),
        WindowToggleMaximise: windowCall('WindowToggleMaximise'),
        Quit: windowCall('Quit'),
      }),
    }),
    enumerable: true,
  });

  // The drag region. The property is inherited, so the element under the
  // pointer tells for itself and for its ancestors.
  const dragValue = (target) => {
    let element = target;
    while (element && element.nodeType !== Node.ELEMENT_NODE) element = element.parentNode;
    if (!element) return '';
    return getComputedStyle(element).getPropertyValue('--morvane-draggable').trim();
  };
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || dragValue(event.target) !== 'drag') return;
    event.preventDefault();
    if (event.detail === 2) {
      windowCall('WindowToggleMaximise')().catch(() => {});
    } else if (event.detail === 1) {
      channel.postMessage({kind: 'drag'}).catch(() => {});
    }
  }, true);
})();
)js";

}  // namespace

// The view covers static storage, so it stays valid for the whole run.
std::string_view PageScript() { return kScript; }

}  // namespace morvane::desktop
