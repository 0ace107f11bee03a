#include "platform/gtk/internal.hpp"

namespace zelk::platform::gtk {

// Injected at document start into the top frame only. It keeps its own
// references to what it uses, so later changes of the page's globals do not
// reach the channel. Answers arrive as JSON text; failures as their text.
const char* const kIpcScript = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__ZELK_IPC__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zelkIpc;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var P = Promise;
  var resolved = P.resolve.bind(P);
  var rejected = P.reject.bind(P);
  var then = P.prototype.then;
  var callbacks = Object.create(null);
  var nextCallback = 1;

  function transformCallback(fn, once) {
    if (typeof fn !== 'function') throw new TypeError('transformCallback needs a function');
    var id = nextCallback++;
    callbacks[id] = { fn: fn, once: once === true };
    return id;
  }

  function failureText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return rejected(failureText(e));
    }
    var sent;
    try {
      sent = post(message);
    } catch (e) {
      return rejected(failureText(e));
    }
    return then.call(resolved(sent), function (reply) {
      return typeof reply === 'string' ? parse(reply) : null;
    }, function (error) {
      throw failureText(error);
    });
  }

  function deliver(handler, eventId, event, payloadJson) {
    var entry = callbacks[handler];
    if (!entry) return false;
    if (entry.once) delete callbacks[handler];
    var payload = null;
    try { payload = parse(payloadJson); } catch (e) { payload = null; }
    entry.fn({ event: event, id: eventId, payload: payload });
    return true;
  }

  var ipc = Object.freeze({ invoke: invoke, transformCallback: transformCallback });
  Object.defineProperty(window, '__ZELK_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__ZELK_IPC_EVENT__', { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

}  // namespace zelk::platform::gtk
