// Public face of the PNG codec module: `decode(bytes)` answers an ImageData (a plain record of
// the same shape where the global ImageData does not exist, as under node) and `encode(data,
// width, height)` a Uint8Array holding exactly the PNG file. Both throw an Error with a fixed
// text when the module refuses the input.
function rivelloBytes(b) {
  if (b instanceof Uint8Array) return b;
  if (ArrayBuffer.isView(b)) return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
  return new Uint8Array(b);
}

Module['decode'] = function (bytes) {
  var r = Module['decodePng'](rivelloBytes(bytes));
  if (typeof r === 'string') throw new Error(r);
  if (typeof ImageData === 'function') return new ImageData(r.data, r.width, r.height);
  return r;
};

Module['encode'] = function (data, width, height) {
  var r = Module['encodePng'](rivelloBytes(data), Number(width), Number(height));
  if (typeof r === 'string') throw new Error(r);
  return r;
};
