// Public face of the optimiser module: `optimise(bytes, level, interlace, optimiseAlpha)` answers
// a new Uint8Array holding exactly the optimised PNG file (its own buffer, sized to the file), or
// throws an Error with a fixed text when the input is not a PNG it can read. The caller merges
// the defaults (level 2, no interlacing, colours under transparent pixels kept).
Module['optimise'] = function (bytes, level, interlace, optimiseAlpha) {
  var input = bytes instanceof Uint8Array ? bytes
    : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
    : new Uint8Array(bytes);
  var preset = Math.min(255, Math.max(0, Number(level) | 0));
  var r = Module['optimisePng'](input, preset, !!interlace, !!optimiseAlpha);
  if (typeof r === 'string') throw new Error(r);
  return r === null ? input.slice() : r;
};
