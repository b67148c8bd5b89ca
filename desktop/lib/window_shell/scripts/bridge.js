// The page bridge, injected at document start into the top-level document of every page, before
// any page script runs. Everything it needs is captured here, once, so that page scripts that
// replace globals later can neither read the invocation key nor reroute calls.
(function () {
  'use strict';
  const key = '@ORLENDIS_INVOKE_KEY@';
  const base = 'orlendis-bridge://localhost/';
  const defineProperty = Object.defineProperty;
  const create = Object.create;
  const freeze = Object.freeze;
  const apply = Reflect.apply;
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const fetchFn = window.fetch;
  const responseText = Response.prototype.text;
  const responseJson = Response.prototype.json;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const StringCtor = String;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.orlendisBridge : undefined;
  const post = channel ? channel.postMessage : undefined;
  // Once the scheme has failed in this page (blocked by the engine or a content security policy),
  // every later call takes the message channel.
  let schemeFailed = false;

  function errorText(e) {
    if (e !== null && typeof e === 'object' && 'message' in e) return StringCtor(e.message);
    return StringCtor(e);
  }

  // Null-prototype records: the engine reads their members without consulting Object.prototype,
  // where a page could have planted getters.
  function record(fields) {
    const r = create(null);
    for (const k in fields) r[k] = fields[k];
    return r;
  }

  function viaChannel(command, payload) {
    if (post === undefined) {
      return PromiseCtor.reject('the native message channel is not available');
    }
    const message = record({command: command, key: key, payload: payload});
    return apply(then, apply(post, channel, [message]), [
      function (value) { return value; },
      function (e) { throw errorText(e); },
    ]);
  }

  function viaScheme(command, payload) {
    const init = record({
      method: 'POST',
      headers: record({'Content-Type': 'application/json', 'Orlendis-Invoke-Key': key}),
      body: payload === undefined ? 'null' : stringify(payload),
    });
    const sent = apply(fetchFn, window, [base + encode(command), init]);
    return apply(then, sent, [
      function (response) {
        if (apply(responseOk, response, [])) return apply(responseJson, response, []);
        return apply(then, apply(responseText, response, []), [
          function (text) { throw text; },
        ]);
      },
      function () {
        schemeFailed = true;
        return viaChannel(command, payload);
      },
    ]);
  }

  function invoke(command, args) {
    if (typeof command !== 'string') {
      return PromiseCtor.reject('the command name must be a string');
    }
    return schemeFailed ? viaChannel(command, args) : viaScheme(command, args);
  }

  defineProperty(window, '__ORLENDIS_DESKTOP__', {
    value: true, writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, '__orlendisNative', {
    value: freeze({invoke: invoke}), writable: false, configurable: false, enumerable: false,
  });
})();
