// The host bridge, injected at document start into every frame.
//   window.__VORLIX__            for the page: invoke, transformCallback, unregisterCallback,
//                                convertFileSrc
//   window.__VORLIX_INTERNALS__  for the host: listen, unlisten, dispatch
(function () {
  'use strict';
  if (window.__VORLIX__) return;

  var callbacks = new Map(); // id -> { fn, once }
  var listeners = new Map(); // event name -> [{ id, target, handler }], oldest first

  function randomId() {
    var a = new Uint32Array(1);
    do {
      crypto.getRandomValues(a);
    } while (callbacks.has(a[0]));
    return a[0];
  }

  // Registers a page function under a random unsigned 32-bit id; once: dropped after one call.
  function transformCallback(fn, once) {
    var id = randomId();
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    var cb = callbacks.get(id);
    if (!cb) return;
    if (cb.once) callbacks.delete(id);
    cb.fn(value);
  }

  // Every byte value as its decimal digits and a comma, 4 bytes apart.
  var DIGITS = new Uint8Array(256 * 4);
  var DIGITS_LEN = new Uint8Array(256);
  for (var d = 0; d < 256; d++) {
    var text = String(d) + ',';
    DIGITS_LEN[d] = text.length;
    for (var k = 0; k < text.length; k++) DIGITS[d * 4 + k] = text.charCodeAt(k);
  }

  // A byte array as the JSON text "[1,2,3]", written straight into bytes.
  function byteArrayText(u8) {
    var out = new Uint8Array(u8.length * 4 + 2);
    var o = 0;
    out[o++] = 91; // [
    for (var i = 0; i < u8.length; i++) {
      var b = u8[i];
      var at = b * 4;
      out[o] = DIGITS[at];
      out[o + 1] = DIGITS[at + 1];
      out[o + 2] = DIGITS[at + 2];
      out[o + 3] = DIGITS[at + 3];
      o += DIGITS_LEN[b];
    }
    if (u8.length) o--;
    out[o++] = 93; // ]
    return out.subarray(0, o);
  }

  function isBytes(v) {
    return v instanceof Uint8Array || v instanceof Uint8ClampedArray;
  }

  // The record as JSON. Byte arrays among its members (Uint8Array) travel as arrays of numbers,
  // the same as plain arrays, without building one JS value per byte.
  function encodeRecord(args) {
    var keys = Object.keys(args);
    var bytes = false;
    for (var i = 0; i < keys.length; i++) bytes = bytes || isBytes(args[keys[i]]);
    if (!bytes) return JSON.stringify(args);
    var parts = ['{'];
    var first = true;
    for (var j = 0; j < keys.length; j++) {
      var v = args[keys[j]];
      if (v === undefined || typeof v === 'function' || typeof v === 'symbol') continue;
      parts.push((first ? '' : ',') + JSON.stringify(keys[j]) + ':');
      parts.push(isBytes(v) ? byteArrayText(v) : JSON.stringify(v));
      first = false;
    }
    parts.push('}');
    // One byte buffer (a Blob body would be read through a path that breaks on custom schemes).
    var encoder = new TextEncoder();
    var chunks = [];
    var size = 0;
    for (var p = 0; p < parts.length; p++) {
      var c = typeof parts[p] === 'string' ? encoder.encode(parts[p]) : parts[p];
      chunks.push(c);
      size += c.length;
    }
    var body = new Uint8Array(size);
    var at = 0;
    for (var q = 0; q < chunks.length; q++) {
      body.set(chunks[q], at);
      at += chunks[q].length;
    }
    return body;
  }

  // The first n bytes of out in a buffer of exactly their length. A drop's replies are scanned
  // side by side and end at about the same time; a copy would leave every oversized buffer to the
  // collector at once (for a drop of 150 photos, as much again as all their bytes), so where the
  // engine can, the buffer is cut down and its tail freed at once.
  function exactly(out, n) {
    if (n === out.length) return out;
    if (out.buffer.transfer) return new Uint8Array(out.buffer.transfer(n));
    return out.slice(0, n);
  }

  // Frees a piece of a reply once it is scanned, where the engine can, rather than leaving it to
  // the collector: a reply arrives in pieces of 8 KiB, and the pieces of a 150-photo drop's
  // replies, left to the collector, held more than a gigabyte at once.
  function discard(piece) {
    var own = piece.byteOffset === 0 && piece.byteLength === piece.buffer.byteLength;
    if (own && piece.buffer.transfer) piece.buffer.transfer(0);
  }

  // The host paces a large reply by what the page has taken of it (a reply as large as a file
  // would otherwise wait whole between the two): such a reply carries its number, and the page
  // says how much of it it has taken at its first piece (from then on the host sends it ahead of
  // the replies not begun) and every TAKEN_STEP bytes. The channel is kept from the start, before
  // any page script runs.
  var TAKEN_STEP = 64 * 1024;
  var takenChannel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorlixReply;

  // The reader of a reply's body; for a paced reply, one that tells the host what it takes.
  function replyReader(response) {
    var reader = response.body.getReader();
    var reply = Number(response.headers.get('Vorlix-Reply'));
    if (!reply || !takenChannel) return reader;
    var taken = 0;
    var told = 0;
    return {
      read: function () {
        return reader.read().then(function (piece) {
          if (!piece.done) taken += piece.value.length;
          if (taken - told >= TAKEN_STEP || (taken > told && (told === 0 || piece.done))) {
            told = taken;
            takenChannel.postMessage([reply, taken]);
          }
          return piece;
        });
      },
      cancel: function (why) {
        return reader.cancel(why);
      },
    };
  }

  // A reply's whole text.
  function replyText(response) {
    if (!response.body) return response.text();
    var reader = replyReader(response);
    var decoder = new TextDecoder();
    var parts = [];
    function next() {
      return reader.read().then(function (piece) {
        if (piece.done) {
          parts.push(decoder.decode());
          return parts.join('');
        }
        parts.push(decoder.decode(piece.value, { stream: true }));
        return next();
      });
    }
    return next();
  }

  // A 200 reply that is a JSON array of byte values, scanned as its pieces arrive into one
  // Uint8Array of exactly its length: no reply text and no JS value per byte is ever made.
  function scanByteArray(response) {
    if (!response.body) return Promise.reject(new SyntaxError('the reply is not an array of byte values'));
    var reader = replyReader(response);
    // "[b,b,...]" has at least two characters per byte, so the length bounds the count.
    var length = Number(response.headers.get('Content-Length'));
    var out = new Uint8Array(length > 2 ? (length - 1) >> 1 : 65536);
    var n = 0;
    var state = 0; // 0 before "[", 1 after "[", 2 after a value, 3 after ",", 4 after "]"
    var inNumber = false;
    var value = 0;
    function fail() {
      reader.cancel();
      throw new SyntaxError('the reply is not an array of byte values');
    }
    function push() {
      if (n === out.length) {
        var bigger = new Uint8Array(out.length * 2);
        bigger.set(out);
        out = bigger;
      }
      out[n++] = value;
      inNumber = false;
    }
    function scan(chunk) {
      for (var i = 0; i < chunk.length; i++) {
        var c = chunk[i];
        if (c >= 48 && c <= 57) {
          if (inNumber) {
            if (value === 0) fail(); // no leading zeros
            value = value * 10 + (c - 48);
            if (value > 255) fail();
          } else if (state === 1 || state === 3) {
            inNumber = true;
            value = c - 48;
            state = 2;
          } else fail();
          continue;
        }
        if (inNumber) push();
        if (c === 32 || c === 9 || c === 10 || c === 13) continue;
        if (c === 91 && state === 0) state = 1;
        else if (c === 44 && state === 2) state = 3;
        else if (c === 93 && (state === 1 || state === 2)) state = 4;
        else fail();
      }
    }
    function next() {
      return reader.read().then(function (piece) {
        if (!piece.done) {
          scan(piece.value);
          discard(piece.value);
          return next();
        }
        if (state !== 4) fail();
        return exactly(out, n);
      });
    }
    return next();
  }

  // One POST per command; 200 resolves with the JSON reply, 400 rejects with the refusal text.
  // A Uint8Array or ArrayBuffer in place of the record goes as a raw body. With options.bytes the
  // reply must be an array of byte values and resolves as a Uint8Array. With options.later as
  // well, it resolves as soon as the reply has begun, with { take() } that reads the bytes when
  // they are wanted, once (nothing of them stays with it): until then the host sends only what
  // its pacing allows ahead, so a page can have many files answered and hold the bytes of one.
  function invoke(cmd, args, options) {
    if (args === undefined || args === null) args = {};
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST',
      body: raw ? args : encodeRecord(args),
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
    }).then(function (response) {
      if (response.ok && options && options.bytes) {
        if (!options.later) return scanByteArray(response);
        var reply = response;
        return {
          take: function () {
            if (!reply) return Promise.reject(new Error('the bytes of this reply were taken already'));
            var scanned = scanByteArray(reply);
            reply = null;
            return scanned;
          },
        };
      }
      return replyText(response).then(function (text) {
        var value;
        try {
          value = JSON.parse(text);
        } catch (e) {
          value = text;
        }
        if (response.ok) return value;
        throw value;
      });
    });
  }

  // A local path as an address of the asset scheme: the whole path as one URI component.
  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
  }

  function listen(event, id, target, handler) {
    var list = listeners.get(event);
    if (!list) listeners.set(event, (list = []));
    list.push({ id: id, target: target, handler: handler });
  }

  function unlisten(event, id) {
    var list = listeners.get(event);
    if (!list) return;
    for (var i = 0; i < list.length; i++) {
      if (list[i].id === id) {
        unregisterCallback(list[i].handler);
        list.splice(i, 1);
        return;
      }
    }
  }

  function targetMatches(l, target) {
    if (l.kind === 'Any') return true;
    if (l.kind === 'AnyLabel') return l.label === target.label;
    return l.kind === target.kind && l.label === target.label;
  }

  // Newest listener first; each gets the envelope with its own id.
  function dispatch(event, payload, target) {
    var list = listeners.get(event);
    if (!list) return;
    list = list.slice();
    for (var i = list.length - 1; i >= 0; i--) {
      var l = list[i];
      if (!targetMatches(l.target, target)) continue;
      try {
        runCallback(l.handler, { event: event, id: l.id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  }
  define('__VORLIX__', {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    convertFileSrc: convertFileSrc,
  });
  define('__VORLIX_INTERNALS__', { listen: listen, unlisten: unlisten, dispatch: dispatch });
})();
